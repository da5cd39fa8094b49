// The PDF report: the "Report" action asks the scene widget for an image, and the page is
// painted when the image arrives.

#include "app/MainWindow.h"

#include "dicom/DicomInfoTemplate.h"
#include "foundation/ApplicationSettings.h"
#include "foundation/OverlayPainting.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"
#include "series/Series.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>

#include <memory>

namespace {

const QString lastReportPathKey = QStringLiteral("General/Last_report_path");

QImage scaledPicture(const QString &resource, const QSize &size)
{
    const QImage picture(resource);
    return picture.isNull() ? picture : picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

void MainWindow::createReportPrinter()
{
    m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    m_printer->setOutputFormat(QPrinter::PdfFormat);
    m_printer->setPageSize(QPageSize(QPageSize::A4));
    m_printer->setResolution(300);
    const QRectF page = m_printer->pageRect(QPrinter::DevicePixel);
    const double width = page.width();
    const double height = page.height();
    m_reportHeaderSize = QSize(int(width), int(height * double(0.05f)));
    m_reportTitleSize = QSize(int(width), int(height * double(0.15f)));
    m_reportImageSize = QSize(int(width * 0.7), int(height * 0.8));
    m_reportTableSize = QSize(int(width * double(0.3f)), int(height * double(0.8f)));
}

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
    // A scene that shows nothing (its cell collapsed by a maximised plane view) has no shape on
    // screen to keep: its image fills the area.
    const QSize shown = m_render->size();
    const bool onScreen = !shown.isEmpty() && !m_render->visibleRegion().isEmpty();
    const QSize size = onScreen ? shown.scaled(m_reportImageSize, Qt::KeepAspectRatio) : m_reportImageSize;
    m_render->requestDrawToImage(this, size);
}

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
        const int step = int(painter.fontMetrics().height() * 1.5);
        for (int i = 0; i < lines.size(); ++i)
            drawOutlinedText(painter, QPoint(step, top + step * (i + 1)), lines[i], Qt::black, Qt::white);
    }

    drawModelTable(painter, QRect(QPoint(m_reportImageSize.width(), top), m_reportTableSize));
    painter.end();
}

void MainWindow::drawModelTable(QPainter &painter, const QRect &rect)
{
    painter.save();
    QFont font = painter.font();
    font.setPointSize(10);
    painter.setFont(font);
    const int rowHeight = painter.fontMetrics().height() * 2;
    const int nameWidth = int(rect.width() * 0.35);
    const int volumeWidth = int(rect.width() * 0.35);
    const int colourWidth = int(rect.width() * 0.3);
    const int box = int(rowHeight * 0.4);
    const QImage checked = scaledPicture(QStringLiteral(":/checkbox_checked"), QSize(box, box));
    const QImage unchecked = scaledPicture(QStringLiteral(":/checkbox_unchecked"), QSize(box, box));
    const int pageBottom = painter.device()->height();

    const auto headerRow = [&](int y) {
        const Qt::Alignment centred = Qt::AlignCenter;
        painter.drawText(QRect(rect.left(), y, nameWidth, rowHeight), centred, tr("Name"));
        painter.drawText(QRect(rect.left() + nameWidth, y, volumeWidth, rowHeight), centred, tr("Volume"));
        painter.drawText(QRect(rect.left() + nameWidth + volumeWidth, y, colourWidth, rowHeight), centred, tr("Color"));
    };
    headerRow(rect.top());

    const Scene *scene = m_render->scene();
    int y = rect.top();
    for (int i = 0; i < scene->count(); ++i) {
        y += rowHeight;
        // A row the page cannot hold would be cut off: it starts a new page, under the header again.
        if (y + rowHeight > pageBottom) {
            m_printer->newPage();
            headerRow(0);
            y = rowHeight;
        }
        const SceneModel &info = scene->modelInfo(i);
        Model3D *model = scene->model(i);
        const int boxTop = y + (rowHeight - box) / 2;
        const QImage &check = info.visible ? checked : unchecked;
        if (!check.isNull())
            painter.drawImage(QPoint(rect.left(), boxTop), check);
        painter.drawText(QRect(rect.left() + box, y, nameWidth - box, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         info.name);
        const MeshGeometry *geometry = model ? model->geometry() : nullptr;
        const double volume = geometry ? double(geometry->volume()) : 0.0;
        painter.drawText(QRect(rect.left() + nameWidth, y, volumeWidth, rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                         tr("%1 ml").arg(volume, 0, 'f', 2));
        const int colourLeft =
            int(float(colourWidth - box) / 2.0f + float(rect.left()) + float(nameWidth) + float(volumeWidth));
        painter.setBrush(QBrush(model ? model->material().diffuse : QColor(Qt::black), Qt::SolidPattern));
        painter.drawRect(QRect(colourLeft, boxTop, box, box));
    }
    painter.restore();
}
