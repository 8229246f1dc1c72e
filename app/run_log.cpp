#include "app/run_log.h"

#include <QMetaObject>
#include <QObject>
#include <QTextCursor>
#include <QThread>

#include <map>
#include <memory>
#include <mutex>

namespace {

// Entries longer than this are shown with their middle left out.
constexpr size_t kLongestShown = 4096;
constexpr size_t kShownEachEnd = 1024;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The message as shown: a long one keeps its first and last kShownEachEnd
// bytes (cut between characters) and states its full length in between,
// since laying out a line of a megabyte takes the window a minute.
Text Shortened(const Text& message) {
    if (message.size() <= kLongestShown) return message;
    size_t headEnd = kShownEachEnd;
    while (headEnd > 0 && IsContinuation(message[headEnd])) --headEnd;
    size_t tailStart = message.size() - kShownEachEnd;
    while (tailStart < message.size() && IsContinuation(message[tailStart])) ++tailStart;
    return message.substr(0, headEnd) + "……（此条共" + NumberText(static_cast<long long>(message.size())) +
           "字节，中间" + NumberText(static_cast<long long>(tailStart - headEnd)) + "字节未显示）……" +
           message.substr(tailStart);
}

QString EntryText(const Text& message) {
    const Text shown = Shortened(message);
    // Qt's editors break lines at "\n"; Windows-style breaks become the same.
    QString entry = QStringLiteral("\n*") + QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return entry;
}

// Entries on their way to one box, in the order they were logged. Other
// threads only add to the list; the box's thread takes the whole list and
// appends it in one piece, so a run never waits for the window to lay out
// or paint, and no entry is torn.
struct Pending {
    std::mutex mutex;
    QString entries;
    bool flushQueued = false;  // a Flush is already on its way to the box's thread
};

// One list per box, made at the box's first entry and dropped with the box.
Pending& PendingFor(QPlainTextEdit& box) {
    static std::mutex mutex;
    static std::map<const QPlainTextEdit*, std::unique_ptr<Pending>> lists;
    const std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<Pending>& list = lists[&box];
    if (!list) {
        list = std::make_unique<Pending>();
        QObject::connect(&box, &QObject::destroyed, [key = &box] {
            const std::lock_guard<std::mutex> lock(mutex);
            lists.erase(key);
        });
    }
    return *list;
}

// Runs on the box's thread. Only the end of the document is touched, so the
// cost does not grow with the log.
void AppendEntries(QPlainTextEdit& box, const QString& entries) {
    QTextCursor cursor(box.document());
    cursor.movePosition(QTextCursor::End);

    QTextDocument* document = box.document();
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    cursor.insertText(entries);
    document->setUndoRedoEnabled(undo);

    box.setTextCursor(cursor);
    box.ensureCursorVisible();
}

// Runs on the box's thread: appends everything waiting.
void Flush(QPlainTextEdit& box, Pending& pending) {
    QString entries;
    {
        const std::lock_guard<std::mutex> lock(pending.mutex);
        entries.swap(pending.entries);
        pending.flushQueued = false;
    }
    if (!entries.isEmpty()) AppendEntries(box, entries);
}

}  // namespace

void LogLine(QPlainTextEdit& box, const Text& message) {
    const QString entry = EntryText(message);
    Pending& pending = PendingFor(box);
    const bool onBoxThread = QThread::currentThread() == box.thread();
    bool queueFlush = false;
    {
        const std::lock_guard<std::mutex> lock(pending.mutex);
        pending.entries += entry;
        queueFlush = !onBoxThread && !pending.flushQueued;
        if (queueFlush) pending.flushQueued = true;
    }
    if (onBoxThread) {
        Flush(box, pending);
        return;
    }
    if (queueFlush)
        QMetaObject::invokeMethod(&box, [&box, &pending] { Flush(box, pending); }, Qt::QueuedConnection);
}

std::function<void(const Text&)> LogLineTo(QPlainTextEdit& box) {
    return [&box](const Text& message) { LogLine(box, message); };
}
