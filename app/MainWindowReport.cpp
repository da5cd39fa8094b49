// The PDF report: the "Report" action asks the scene widget for an image, and the page is
// painted when the image arrives.

#include "app/MainWindow.h"

#include "app/MeshesModel.h"
#include "app/ModelsPanel.h"
#include "dicom/DicomInfoTemplate.h"
#include "foundation/ApplicationSettings.h"
#include "foundation/OverlayPainting.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"
#include "series/Series.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>

#include <memory>

namespace {

const QString lastReportPathKey = QStringLiteral("General/Last_report_path");

// Fits a picture into size without distorting it, so one side can come out shorter: 200 by 100
// into 50 by 50 gives 50 by 25. A resource that does not load gives a null image, which callers
// test before drawing.
QImage scaledPicture(const QString &resource, const QSize &size)
{
    const QImage picture(resource);
    return picture.isNull() ? picture : picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// A table cell's text in the table's font, or smaller down to a floor, and wrapped (between
// words, else anywhere) when even the floor is too wide: the whole text always shows in its
// column, and the row grows to hold it.
struct CellText {
    QString text;
    QFont font;
    // Alignment and wrapping together, used for measuring as well as drawing, so the text breaks
    // on paper where it broke when height was worked out.
    int flags = 0;
    int height = 0;
};

// Tries the font's own size first and goes down by half a point until the unwrapped text fits:
// from 10 points that is 10, 9.5 and so on to 7. Measuring against the device matters, because a
// font covers more pixels at the printer's 300 dots per inch than on an ordinary screen.
CellText fitCellText(const QString &text, const QFont &base, QPaintDevice *device, int width, int alignment)
{
    const qreal floor = 7.0;
    CellText cell{text, base, alignment | Qt::AlignVCenter, 0};
    const QRect unbounded(0, 0, qMax(width, 1), 1 << 20);
    for (qreal size = base.pointSizeF(); size >= floor; size -= 0.5) {
        cell.font.setPointSizeF(size);
        const QFontMetrics metrics(cell.font, device);
        const QRect needed = metrics.boundingRect(unbounded, cell.flags, text);
        if (needed.width() <= width) {
            cell.height = needed.height();
            return cell;
        }
    }
    cell.font.setPointSizeF(floor);
    const QFontMetrics metrics(cell.font, device);
    const int aligned = cell.flags;
    cell.flags = aligned | Qt::TextWordWrap;
    QRect needed = metrics.boundingRect(unbounded, cell.flags, text);
    // Word wrap cannot split a single long word, so the width is tested again; breaking anywhere
    // then replaces word wrap instead of adding to it.
    if (needed.width() > width) {
        cell.flags = aligned | Qt::TextWrapAnywhere;
        needed = metrics.boundingRect(unbounded, cell.flags, text);
    }
    cell.height = needed.height();
    return cell;
}

void drawCellText(QPainter &painter, const QRect &rect, const CellText &cell)
{
    painter.setFont(cell.font);
    painter.drawText(rect, cell.flags, cell.text);
}

} // namespace

// Has to run before exportReport and onImageDrawn, which use the printer and these sizes without
// testing them. The resolution is set before the page is measured, since the page rectangle in
// device pixels depends on it.
void MainWindow::createReportPrinter()
{
    m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    m_printer->setOutputFormat(QPrinter::PdfFormat);
    m_printer->setPageSize(QPageSize(QPageSize::A4));
    m_printer->setResolution(300);
    const QRectF page = m_printer->pageRect(QPrinter::DevicePixel);
    const double width = page.width();
    const double height = page.height();
    // Header and title bands lie above the image area, which has the table on its right. A page of
    // 1000 by 2000 pixels gives a header 100 high, a title 300 high, an image area of 700 by 1600
    // and a table of 300 by 1600.
    m_reportHeaderSize = QSize(int(width), int(height * double(0.05f)));
    m_reportTitleSize = QSize(int(width), int(height * double(0.15f)));
    m_reportImageSize = QSize(int(width * 0.7), int(height * 0.8));
    m_reportTableSize = QSize(int(width * double(0.3f)), int(height * double(0.8f)));
}

// Fixes the output path first and gets the picture second, as onImageDrawn only knows the path
// through the printer. The volume rendering goes straight to onImageDrawn, while the scene's
// picture is requested. Cancelling the dialog leaves the stored path and the printer untouched.
void MainWindow::exportReport()
{
    ApplicationSettings &settings = ApplicationSettings::instance();
    const QString last = settings.value(lastReportPathKey).toString();
    const QString startFolder = last.isEmpty() ? QString() : QFileInfo(last).absolutePath();
    QFileDialog dialog(this, tr("Export to PDF"), startFolder, QStringLiteral("*.pdf"));
    dialog.setObjectName(QStringLiteral("MainWindow_reportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without its suffix still gives a file that opens as a PDF.
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.selectFile(tr("report.pdf"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    settings.setValue(lastReportPathKey, path);
    m_printer->setOutputFileName(path);
    // With "VR" on the 3-D cell shows the volume rendering: the report shows that.
    if (m_actions[ActionVR]->isChecked()) {
        onImageDrawn(volumeRenderingImage());
        return;
    }
    // A scene that shows nothing (its cell collapsed by a maximised plane view) has no shape on
    // screen to keep: its image fills the area.
    const QSize shown = m_render->size();
    const bool onScreen = !shown.isEmpty() && !m_render->visibleRegion().isEmpty();
    // A scene of 800 by 400 in an area of 700 by 1600 is asked for at 700 by 350.
    const QSize size = onScreen ? shown.scaled(m_reportImageSize, Qt::KeepAspectRatio) : m_reportImageSize;
    m_render->requestDrawToImage(this, size);
}

// Gives a null image when the panel has no 3-D view; onImageDrawn then leaves the picture out and
// still paints the rest of the page.
QImage MainWindow::volumeRenderingImage()
{
    VolumeRenderView *view = m_voxelPanel->renderView3D();
    if (!view)
        return QImage();
    const QSize shown = view->size();
    if (shown.isEmpty() || view->visibleRegion().isEmpty()) {
        RenderParams *target = view->createRenderParams(m_reportImageSize);
        QImage image;
        view->renderOffscreen(image, target, 0, 0.0, false);
        view->deleteRenderParams(target);
        return image;
    }
    // The frame as shown, tools' drawings included, without the corner texts: they name the
    // patient.
    const bool overlay = view->isInfoOverlayVisible();
    // The grab paints the widget at once, so the overlay must be off before it and can return
    // right after, to the state it had: one that was already off stays off.
    view->setInfoOverlayVisible(false);
    const QImage frame = view->grab().toImage();
    view->setInfoOverlayVisible(overlay);
    return frame.scaled(shown.scaled(m_reportImageSize, Qt::KeepAspectRatio), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

// Paints everything up to the table on the first page; only drawModelTable can add pages, and
// end() completes the file. begin() fails when the output file cannot be opened, and then nothing
// is drawn.
void MainWindow::onImageDrawn(const QImage &image)
{
    QPainter painter;
    if (!painter.begin(m_printer.get())) {
        QMessageBox::critical(this, tr("Error"),
                              tr("Unable to open file '%1' for writing").arg(m_printer->outputFileName()));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const int top = m_reportHeaderSize.height() + m_reportTitleSize.height();

    const QImage logo = scaledPicture(QStringLiteral(":/resources/logo.png"), m_reportHeaderSize);
    if (!logo.isNull())
        painter.drawImage(QPoint(0, 0), logo);

    QFont font = painter.font();
    painter.save();
    font.setPointSize(30);
    painter.setFont(font);
    painter.drawText(QRect(QPoint(0, m_reportHeaderSize.height()), m_reportTitleSize), Qt::AlignCenter,
                     tr("3D visualisation"));
    painter.restore();

    if (!image.isNull()) {
        // Centres the image in its area: 700 by 350 in 700 by 1600, with top at 400, is drawn at x
        // 0 and y 400 + 625 = 1025.
        const int x = qRound((m_reportImageSize.width() - image.width()) / 2.0);
        const int y = top + qRound((m_reportImageSize.height() - image.height()) / 2.0);
        painter.drawImage(QPoint(x, y), image);
    }

    if (Series *series = m_voxelPanel->currentSeries()) {
        std::unique_ptr<DicomInfoTemplate> info(DicomInfoTemplate::create(QStringLiteral("VOLUME")));
        // The report leaves the building: nothing that names the patient or the hospital.
        info->setHiddenTags({DicomInfoTemplate::tagKey(DCM_InstitutionName), DicomInfoTemplate::tagKey(DCM_PatientName),
                             DicomInfoTemplate::tagKey(DCM_PatientBirthDate)});
        const QStringList lines = info->headerLines(series->tags());
        info.reset();
        font.setPointSize(12);
        painter.setFont(font);
        // Lines are one and a half text heights apart: with a height of 40 they are placed 60, 120
        // and 180 pixels below top. They are drawn after the picture so as to lie over it.
        const int step = int(painter.fontMetrics().height() * 1.5);
        for (int i = 0; i < lines.size(); ++i)
            drawOutlinedText(painter, QPoint(step, top + step * (i + 1)), lines[i], Qt::black, Qt::white);
    }

    drawModelTable(painter, QRect(QPoint(m_reportImageSize.width(), top), m_reportTableSize));
    painter.end();
}

// Lists the models in scene order, one row each, and breaks onto new pages as needed. Only the
// position and width of rect count: rows run down to the bottom of the page, not of rect.
void MainWindow::drawModelTable(QPainter &painter, const QRect &rect)
{
    painter.save();
    QFont font = painter.font();
    font.setPointSize(10);
    painter.setFont(font);
    QPaintDevice *device = painter.device();
    // The other measures follow from this: a text height of 50 gives rows of at least 100, a box
    // of 40 and a gap of 20.
    const int minimumRow = painter.fontMetrics().height() * 2;
    const int nameWidth = int(rect.width() * 0.35);
    const int volumeWidth = int(rect.width() * 0.35);
    const int colourWidth = int(rect.width() * 0.3);
    const int box = int(minimumRow * 0.4);
    // Keeps a name and a figure that both fill their columns apart.
    const int gap = box / 2;
    const QImage checked = scaledPicture(QStringLiteral(":/checkbox_checked"), QSize(box, box));
    const QImage unchecked = scaledPicture(QStringLiteral(":/checkbox_unchecked"), QSize(box, box));
    const int pageBottom = device->height();
    // Adds half a minimum row as padding to the tallest cell. With a minimum of 100, a cell 45
    // high keeps the row at 100, and one wrapped to 135 makes it 185.
    const auto rowHeight = [&](std::initializer_list<const CellText *> cells) {
        int height = minimumRow;
        for (const CellText *cell : cells)
            height = qMax(height, cell->height + minimumRow / 2);
        return height;
    };

    const QRect nameColumn(rect.left(), 0, nameWidth, 0);
    const QRect volumeColumn(rect.left() + nameWidth, 0, volumeWidth, 0);
    const QRect colourColumn(rect.left() + nameWidth + volumeWidth, 0, colourWidth, 0);
    const CellText headers[3] = {fitCellText(tr("Name"), font, device, nameWidth - gap, Qt::AlignHCenter),
                                 fitCellText(tr("Volume"), font, device, volumeWidth - gap, Qt::AlignHCenter),
                                 fitCellText(tr("Color"), font, device, colourWidth - gap, Qt::AlignHCenter)};
    const int headerHeight = rowHeight({&headers[0], &headers[1], &headers[2]});
    const auto headerRow = [&](int y) {
        const QRect columns[3] = {nameColumn, volumeColumn, colourColumn};
        for (int c = 0; c < 3; ++c)
            drawCellText(painter, QRect(columns[c].left(), y, columns[c].width(), headerHeight), headers[c]);
    };
    headerRow(rect.top());

    const Scene *scene = m_render->scene();
    int y = rect.top() + headerHeight;
    for (int i = 0; i < scene->count(); ++i) {
        const SceneModel &info = scene->modelInfo(i);
        const Model3D *model = scene->model(i);
        const CellText name = fitCellText(info.name, font, device, nameWidth - box - gap, Qt::AlignLeft);
        const CellText figure = fitCellText(m_modelsPanel->meshesModel()->volumeText(i), font, device,
                                            volumeWidth - gap, Qt::AlignRight);
        const int height = rowHeight({&name, &figure});
        // A row the page cannot hold would be cut off: it starts a new page, under the header again.
        if (y + height > pageBottom && y > headerHeight) {
            // Right after a break y equals headerHeight, so the test above is false for the first
            // row of a new page: a row taller than a whole page is drawn there instead of leaving
            // behind a page with only the header.
            m_printer->newPage();
            headerRow(0);
            y = headerHeight;
        }
        // A translucent colour square must not carry its opacity over to the next row's check box.
        painter.save();
        const int boxTop = y + (height - box) / 2;
        const QImage &check = info.visible ? checked : unchecked;
        if (!check.isNull())
            painter.drawImage(QPoint(rect.left(), boxTop), check);
        drawCellText(painter, QRect(rect.left() + box, y, nameWidth - box - gap, height), name);
        drawCellText(painter, QRect(volumeColumn.left() + gap, y, volumeWidth - gap, height), figure);
        const int colourLeft =
            int(float(colourWidth - box) / 2.0f + float(rect.left()) + float(nameWidth) + float(volumeWidth));
        // An entry without a model still gets its row, with a black square.
        painter.setBrush(QBrush(model ? model->material().diffuse : QColor(Qt::black), Qt::SolidPattern));
        painter.drawRect(QRect(colourLeft, boxTop, box, box));
        painter.restore();
        y += height;
    }
    painter.restore();
}
