#pragma once

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;
class TitleWidget;

// The titled frame of every view of the volume workspace: a title bar (an optional colour swatch,
// the caption, a restore and a maximise button) above the hosted view. Its look comes from the
// style sheet through its object name ("MPRView", "MPRView_selected" while selected). The owner
// arranges the frames; the frame only reports selection, maximise and restore.
class VolumeView : public QFrame {
    Q_OBJECT
public:
    explicit VolumeView(QWidget *parent = nullptr);

    // The hosted render view; null when the frame hosts no render view.
    virtual QWidget *renderView() const;

    void setTitle(const QString &title);
    QString title() const;
    void setSelected(bool selected);
    void setMaximizeButtonVisible(bool visible);
    void setMaximizable(bool maximizable);
    bool isMaximizable() const { return m_maximizable; }
    void setHeaderVisible(bool visible);
    QToolButton *maximizeButton() const { return m_maximizeButton; }
    QToolButton *restoreButton() const { return m_restoreButton; }
    QLabel *caption() const { return m_caption; }
    TitleWidget *titleBar() const { return m_titleBar; }

signals:
    void viewMaximized(VolumeView *view);
    void viewUnmaximized(VolumeView *view);
    void viewSelected(VolumeView *view);

public slots:
    void onViewMaximized();
    void onViewUnmaximized();
    void onTitleClicked();
    void onRenderViewSelected();

protected:
    // The title bar (with a colour swatch when asked) and the frame's vertical layout; the
    // content goes into the returned layout's second row.
    QVBoxLayout *buildFrame(bool withSwatch);
    void setRenderView(QWidget *view) { m_renderView = view; }

    bool m_maximizable = true;
    QToolButton *m_maximizeButton = nullptr;
    QToolButton *m_restoreButton = nullptr;
    QWidget *m_renderView = nullptr;
    QLabel *m_caption = nullptr;
    QLabel *m_swatch = nullptr;
    TitleWidget *m_titleBar = nullptr;
};
