/*
 * Runs one render of the view on this thread; a null view leaves an error text and renders
 * nothing.
 */
#include "volumeview/AsyncRenderThread.h"

#include "volumeview/VolumeRenderView.h"

#include <QObject>

AsyncRenderThread::AsyncRenderThread(VolumeRenderView *view, QObject *parent)
    : QThread(parent), m_view(view)
{
}

void AsyncRenderThread::run()
{
    m_errorText.clear();
    if (!m_view) {
        m_errorText = QObject::tr("Error: invalid thread parameters");
        return;
    }
    m_view->renderOwnBufferAsync();
}
