/*
 * Runs small shader sources through the preprocessor and compares the expanded text. A fixture
 * class writes the sources into a temporary folder, and the expand helpers pass a path and a
 * define table to GLSL::preprocess and return its output as a string. The parameterised tests run
 * once with LF and once with CRLF sources but expect the same LF text. Tests that look at the
 * table afterwards pass their own; the others get a fresh one per call. The last two tests need no
 * line-end variants and cover a file that does not exist and the choice of the vendor define.
 */
#include "gl/GLSLShaderLoader.h"

#include "resources/BuiltInResources.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Writes each file of the fixture with LF or CRLF line ends.
class Sources {
public:
    explicit Sources(bool crlf) : m_crlf(crlf) {}

    // Returns the full path, ready for the preprocessor. Writing the same name again replaces the
    // earlier content, which the case table relies on by reusing one file name.
    QString write(const QString &name, const QString &text) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // Opened without the Text flag, so Qt leaves line ends alone and the file holds exactly
        // the LF or CRLF chosen here.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QString content = text;
        if (m_crlf)
            content.replace(QLatin1String("\n"), QLatin1String("\r\n"));
        file.write(content.toUtf8());
        return path;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    zxtest::TempDir m_dir;
    bool m_crlf;
};

// Gives back the output even when preprocessing fails; a caller that cares about the result passes
// ok.
QString expand(const QString &path, GLSL::DefineTable &defines, bool *ok = nullptr)
{
    QByteArray out;
    const bool result = GLSL::preprocess(path, defines, out);
    if (ok)
        *ok = result;
    return QString::fromUtf8(out);
}

QString expand(const QString &path)
{
    // A new table for each call keeps names defined by one case from being replaced in the next.
    GLSL::DefineTable defines;
    return expand(path, defines);
}

class GLSLPreprocessTest : public ::testing::TestWithParam<bool> {};

// One source text and its exact expansion; the first member labels the case in a failure message.
struct Case {
    const char *what;
    const char *source;
    const char *expected;
};

// Without a GL state the pipeline define is "GL3"; cases define "GL4" themselves where needed.
const Case cases[] = {
    {"tab before #version is an ordinary line", "\t#version 430\n", "\t#version 430\n"},
    {"two spaces test the empty name", "#define GL4\n#ifdef  GL4\nhidden\n#endif\nshown\n", "shown\n"},
    {"#elif chain keeps only the defined branch",
     "#define GL4\n#ifdef GL2_0\na\n#elif GL2_1\nb\n#elif GL3_X\nc\n#elif GL4\nd\n#endif\n", "d\n"},
    {"#elif tests only its own name", "#define A\n#define B\n#ifdef A\na\n#elif B\nb\n#endif\n", "a\nb\n"},
    {"inner active block of an inactive one shows",
     "#ifdef MISSING\nx\n#ifdef GL3\ninner\n#endif\ny\n#endif\nz\n", "inner\nz\n"},
    {"#ifndef and #else", "#ifndef MISSING\nyes\n#else\nno\n#endif\n", "yes\n"},
    {"defined names are erased from lines", "#define GL4\nuse GL4 here\n", "use  here\n"},
    {"a valueless define erases its name", "#define NAME\nthe NAME stays\n", "the  stays\n"},
    {"a define with a value replaces by substring", "#define PI 3.14 ignored\nx = PI; PIE\n", "x = 3.14; 3.14E\n"},
    {"the system's own names are replaced too", "GL3 NVIDIA RADEON\n", "  RADEON\n"},
    {"empty file gives one empty line", "", "\n"},
    {"no final line end", "a\nb", "a\nb\n"},
    {"stray directives and missing arguments", "#endif\n#else\n#elif X\n#include\n#include \"\"\n#define\nok\n",
     "ok\n"},
    {"a lone directive word in a dropped block", "#ifdef MISSING\n#define HIDDEN\n#endif\nHIDDEN\n", "HIDDEN\n"},
};

} // namespace

// Names are replaced inside longer words too. With PI defined as "3.14 ignored", the value is the
// first word alone, so "x = PI; PIE" becomes "x = 3.14; 3.14E".
TEST_P(GLSLPreprocessTest, DirectivesAndReplacements)
{
    const Sources sources(GetParam());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The expected text has LF in both runs, so a carriage return left over from a CRLF source
        // fails the comparison.
        EXPECT_EQ(expand(sources.write(QStringLiteral("case.txt"), QString::fromUtf8(c.source))),
                  QString::fromUtf8(c.expected));
    }
}

TEST_P(GLSLPreprocessTest, IncludesShareTheDefines)
{
    const Sources sources(GetParam());
    sources.write(QStringLiteral("inc.txt"), QStringLiteral("#define FROMINC 7\nincluded FROMINC\n"));
    const QString resourceLike = sources.write(QStringLiteral("abs.txt"), QStringLiteral("absolute\n"));
    const QString top = sources.write(QStringLiteral("top.txt"),
                                      QStringLiteral("first\n#include \"inc.txt\"\n#include \"") + resourceLike +
                                          QStringLiteral("\"\nafter FROMINC\n"));
    // An absolute path is taken relative to the including folder unless it starts with ":".
    GLSL::DefineTable defines;
    bool ok = false;
    const QString out = expand(top, defines, &ok);
    EXPECT_TRUE(ok);
    // The included file yields "included 7" with its line end, and the include adds one more line
    // end, hence the blank line. What the second include yields is left unchecked.
    EXPECT_TRUE(out.startsWith(QStringLiteral("first\nincluded 7\n\n"))) << qPrintable(out);
    EXPECT_TRUE(out.endsWith(QStringLiteral("after 7\n"))) << qPrintable(out);
    // The table is shared by reference: a name defined inside the included file applies to later
    // lines of the includer and is still there after the call.
    EXPECT_EQ(defines.value(QStringLiteral("FROMINC")), QStringLiteral("7"));
    EXPECT_TRUE(defines.contains(QStringLiteral("GL3")));
    EXPECT_TRUE(defines.contains(QStringLiteral("NVIDIA")));
}

TEST_P(GLSLPreprocessTest, ColonIncludesAndMissingIncludes)
{
    const Sources sources(GetParam());
    const QString top = sources.write(
        QStringLiteral("top.txt"),
        QStringLiteral("#include \":/resources/shaders/include/inc_frag_clipping.txt\"\n#include \"missing.txt\"\nend\n"));
    // Has to run before the expansion, which reads the ":" path from the embedded resources.
    initBuiltInResources();
    bool ok = false;
    GLSL::DefineTable defines;
    const QString out = expand(top, defines, &ok);
    EXPECT_TRUE(ok);
    // A ":" path is not made relative; a missing include is left out without failing its includer.
    EXPECT_TRUE(out.contains(QStringLiteral("float checkClipping()\n"))) << qPrintable(out);
    EXPECT_FALSE(out.contains(QLatin1Char('\r')));
    // Two include lines stand before "end" but there is one blank line, so the missing file does
    // not even add an empty one.
    EXPECT_TRUE(out.endsWith(QStringLiteral("}\n\nend\n"))) << qPrintable(out);
}

TEST_P(GLSLPreprocessTest, IncludesThemselvesWithoutExhaustingTheStack)
{
    const Sources sources(GetParam());
    const QString top = sources.write(QStringLiteral("loop.txt"), QStringLiteral("line\n#include \"loop.txt\"\n"));
    bool ok = false;
    GLSL::DefineTable defines;
    const QString out = expand(top, defines, &ok);
    EXPECT_TRUE(ok);
    // Two levels are enough to show that the file was included again; the depth at which the
    // recursion stops is not fixed here.
    EXPECT_TRUE(out.startsWith(QStringLiteral("line\nline\n")));
}

// The suffix tells in the test name which line ends a failing run used.
INSTANTIATE_TEST_SUITE_P(LineEnds, GLSLPreprocessTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "CRLF" : "LF"; });

TEST(GLSLPreprocess, MissingFileFailsAndKeepsThePredefines)
{
    zxtest::TempDir dir;
    GLSL::DefineTable defines;
    // Starts non-empty so that the check below proves the output is cleared on failure.
    QByteArray out = "stale";
    EXPECT_FALSE(GLSL::preprocess(dir.filePath(QStringLiteral("none.txt")), defines, out));
    EXPECT_TRUE(out.isEmpty());
    // The system's names enter the table even though no source could be read.
    EXPECT_TRUE(defines.contains(QStringLiteral("GL3")));
}

TEST(GLSLPreprocess, VendorDefines)
{
    const struct {
        const char *vendor;
        const char *define;
    } vendors[] = {
        {"NVIDIA Corporation", "NVIDIA"}, {"ATI Technologies Inc.", "RADEON"}, {"Intel Corporation", "NVIDIA"},
        {"Mesa/X.org", "NVIDIA"},         {"", "NVIDIA"},
    };
    // The second vendor string alone has a define of its own; the others, the empty one included,
    // share the default.
    for (const auto &v : vendors)
        EXPECT_EQ(GLSL::vendorDefine(QString::fromUtf8(v.vendor)), QString::fromUtf8(v.define)) << v.vendor;
}
