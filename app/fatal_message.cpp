#include "app/fatal_message.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

void ShowFatalMessage(const Text& message) {
    const QString text = QString::fromStdString(message);
    const auto show = [text] { QMessageBox::critical(nullptr, QStringLiteral("Kestrix"), text); };
    QCoreApplication* app = QCoreApplication::instance();
    // Widgets live on the window's thread only; a run's thread asks it.
    if (!app || QThread::currentThread() == app->thread()) {
        show();
        return;
    }
    QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection);
}
