#include "app/run_log.h"

#include <QMetaObject>
#include <QObject>
#include <QTextCursor>
#include <QThread>

#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Entries longer than this are shown with their middle left out: far
// longer than any link a page holds, and laid out in a fraction of a second.
constexpr size_t kLongestShown = 64 * 1024;
constexpr size_t kShownEachEnd = 1024;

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
// threads only add to the list; the box's thread takes whole entries from
// its front and appends them in one piece, so a run never waits for the
// window to lay out or paint, and no entry is torn. Shared by whoever logs
// to the box and outlives it: `box` is cleared, under `mutex`, as the box
// goes, and touched only under `mutex` by other threads.
struct Pending {
    std::mutex mutex;
    QPlainTextEdit* box = nullptr;
    std::deque<QString> entries;
    bool flushQueued = false;  // a Flush is already on its way to the box's thread
};
using SharedPending = std::shared_ptr<Pending>;

// Text appended in one turn of the window's event loop: past it, the rest
// waits for the next turn, so the window stays responsive however fast
// entries come (laying out 64 KiB of text takes the window a tenth of a
// second).
constexpr qsizetype kAppendedPerTurn = 64 * 1024;

// One list per box, made at the box's first entry; the box lets go of it
// when it is destroyed.
SharedPending PendingFor(QPlainTextEdit& box) {
    static std::mutex mutex;
    static std::map<const QPlainTextEdit*, SharedPending> lists;
    const std::lock_guard<std::mutex> lock(mutex);
    SharedPending& list = lists[&box];
    if (!list) {
        list = std::make_shared<Pending>();
        list->box = &box;
        QObject::connect(&box, &QObject::destroyed, [key = &box] {
            SharedPending gone;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                const auto found = lists.find(key);
                if (found == lists.end()) return;
                gone = std::move(found->second);
                lists.erase(found);
            }
            const std::lock_guard<std::mutex> lock(gone->mutex);
            gone->box = nullptr;
            gone->entries.clear();
        });
    }
    return list;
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

// Asks the box's thread to append what waits; called with the list locked
// and the box there.
void QueueFlush(const SharedPending& pending);

// Runs on the box's thread: appends what waits, whole entries up to
// `budget` characters (at least one); the rest follows in a later turn.
void Flush(const SharedPending& pending, qsizetype budget) {
    QString entries;
    QPlainTextEdit* box = nullptr;
    {
        const std::lock_guard<std::mutex> lock(pending->mutex);
        box = pending->box;
        while (!pending->entries.empty() && (entries.isEmpty() || entries.size() < budget)) {
            entries += pending->entries.front();
            pending->entries.pop_front();
        }
        pending->flushQueued = false;
        if (box && !pending->entries.empty()) QueueFlush(pending);
    }
    if (box && !entries.isEmpty()) AppendEntries(*box, entries);
}

void QueueFlush(const SharedPending& pending) {
    pending->flushQueued = true;
    QMetaObject::invokeMethod(
        pending->box, [pending] { Flush(pending, kAppendedPerTurn); }, Qt::QueuedConnection);
}

// Adds one entry. On the box's thread it is in the box on return, after
// everything that waited.
void Add(const SharedPending& pending, QString entry) {
    {
        const std::lock_guard<std::mutex> lock(pending->mutex);
        if (!pending->box) return;  // the window is gone, and its log with it
        pending->entries.push_back(std::move(entry));
        if (QThread::currentThread() != pending->box->thread()) {
            if (!pending->flushQueued) QueueFlush(pending);
            return;
        }
    }
    Flush(pending, std::numeric_limits<qsizetype>::max());
}

}  // namespace

void LogLine(QPlainTextEdit& box, const Text& message) { Add(PendingFor(box), EntryText(message)); }

std::function<void(const Text&)> LogLineTo(QPlainTextEdit& box) {
    return [pending = PendingFor(box)](const Text& message) { Add(pending, EntryText(message)); };
}
