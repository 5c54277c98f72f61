// CommitPipeline: the store's commits in flight, the saves that wait for them, and the outcome each save's
// continuation is handed when its commit has ended.
//
// Ordering unit: the folder of the file. Every file the store writes lies in a folder only the store writes
// into: an account's folder (its record, hero, configuration and temporary data), the data folder itself
// (the score files) and "maps". Everything that must keep an order lies within one such folder: the saves
// of one file; an account record's text, made when its commit starts, and the failure of an earlier write
// of it that put something back (a registration's serial); a hero save and the temporary data its success
// deletes; a failed account creation and the removal of its folder. And each commit's last step, the sync
// of a folder, makes all its renames there durable at once. So a folder is in one commit at a time: its next
// commit starts only when the last one has ended and every continuation of it has run, and what was staged
// for the folder meanwhile waits for that. Commits of different folders overlap and end in any order, so a
// save waits for no other folder's commit that was under way when it was staged.
//
// A save is staged (stage) into its folder's staged writes; later stages of the same file replace its
// content, and an account record's text is made again when its commit starts (Write::remake). start()
// begins commits for the folders with staged saves and none in flight, oldest first, while fewer than the
// bound are in flight: each free place takes one folder, so that a save waits for its own syncs alone, and
// the last free place takes every folder still waiting, so that under load (the disk slower than the saves
// come) one commit's syncs serve many folders, as group commit does, instead of each folder queueing for a
// place. A commit writes its folders' files as a kavro::util::FileBatch does (temporary files, data syncs,
// renames, the folders' syncs) on a writer thread (CommitWriter), then syncs each folder made for a folder's
// writes into its parent. A file whose write fails gets its old content back (Write::restoresOld: read when
// the commit starts; a file that was not there goes), and a failed write that made its folder (an account
// creation) has that folder removed and its parent synced; so a file renamed into place whose folder sync
// failed is not left holding what its client is told failed. finish() hands each ended commit's saves their
// Outcome, in staging order, on the store's thread.
//
// A power cut at any moment leaves every file whole (its old content or its new one) and never takes back
// a save that was answered as written: its data sync, rename and folder sync, and the syncs of the folders
// made for it into their parents, all ended before its outcome was handed over. A save answered as failed
// may still be found with its new content after the cut when the cut came before the old content was put
// back durably, or before the next commit of an account record wrote memory's state again; one that was
// never answered may be found either way. Commits of different folders end in any order, so after a cut
// one folder may hold a later save and another an earlier one, as if each folder's saves had stopped at a
// different moment: no save depends on another folder's (each answer waits only for its own commit). A
// folder made for an account creation whose parent sync had not ended may be gone with all it held; its
// creation was not answered yet.
//
// Lost writes: a failed write whose outcome nobody hears of (its continuation neither calls told nor keeps
// a Delivery that is delivered) is reported as lost; while the store closes (setClosing) every failed write
// is. close() reports every Delivery still undelivered.
//
// Threads: the store's thread (the dispatcher) calls everything, and the Delivery objects live there too.
// The writer threads run each commit's disk work and touch only that commit (its files, its folders and its
// results) until finish takes it back. A continuation runs on the store's thread; it may stage saves (they
// wait for the next commit of their folder) but never waits for a commit: settle and drain refuse that with
// std::logic_error. So continuations never nest, and no record text is made before every failure of its
// folder was undone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CommitWriter.h"
#include "kavro/util/FileBatch.h"

class CommitPipeline {
    struct Commit;  // a folder's commit: its batch and saves, and what its disk work found (the .cpp)

  public:
    class Outcome;
    using Continuation = std::function<void(Outcome&)>;

    // One whole-file write (see stage).
    struct Write {
        std::string path;  // below the base path
        std::string text;
        // When set, the text is made again when the commit that writes the file starts.
        std::function<std::string()> remake;
        // The store's sentence for it, reported when the write is lost.
        const char* failure = "";
        Continuation done;
        // A failed write leaves the file's old content, or no file when there was none.
        bool restoresOld = false;
        // Folders made for this write, each to be made durable in its parent before the write counts as
        // written; the file's own folder last, made for it alone, which goes when the write fails.
        std::vector<std::string> newFolders;
    };

    // What the pipeline reports, on the store's thread.
    struct Reports {
        // A failed write whose outcome nobody hears of: its path and the store's sentence.
        std::function<void(const std::string& path, const char* failure)> lost;
        // A line for the log (what a failed write could not take back).
        std::function<void(const std::string& line)> error;
        // A continuation that threw.
        std::function<void(const std::exception* failure)> failed;
    };

    // A failed write whose outcome went to its client in a message that has not left yet. delivered() says
    // it has; dropped before that (the connection closed first), the write is reported as lost then.
    // Move-only; an empty one (a write that succeeded) does nothing. Store's thread only.
    class Delivery {
      public:
        Delivery() = default;
        Delivery(Delivery&& other) noexcept;
        Delivery& operator=(Delivery&& other) noexcept;
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;
        ~Delivery();
        void delivered();
        explicit operator bool() const { return registry != nullptr; }

      private:
        friend class CommitPipeline;
        struct Registry;
        Delivery(std::shared_ptr<Registry> registry, uint64_t number);
        void drop();
        std::shared_ptr<Registry> registry;
        uint64_t number = 0;
    };

    // The context a save's continuation gets when its commit has ended.
    class Outcome {
      public:
        // The save's file: its new content renamed into place and durable.
        bool isWritten() const { return written; }
        // The outcome has reached someone who is told of it.
        void told() { heard = true; }
        // The outcome goes out in a message that has not left yet (see Delivery); empty when the write
        // succeeded or while the store closes.
        Delivery deliverLater();
        // True when this commit also wrote path in a save staged after order, and that write succeeded.
        bool wroteLater(const std::string& path, uint64_t order) const;

      private:
        friend class CommitPipeline;
        Outcome(CommitPipeline& pipeline, const Commit* commit, std::string path, const char* failure,
                bool written);
        CommitPipeline& pipeline;
        const Commit* commit;  // null for a write made at once
        std::string path;
        const char* failure;
        bool written;
        bool heard = false;
        bool later = false;  // a Delivery was handed out
    };

    // inFlight: the most commits at once (each takes a writer thread while it runs).
    CommitPipeline(size_t inFlight, Reports reports);
    // A new bound, from the next commit on.
    void setBound(size_t inFlight);
    // Waits for the commits still in flight; their saves are not answered any more.
    ~CommitPipeline();
    CommitPipeline(const CommitPipeline&) = delete;
    CommitPipeline& operator=(const CommitPipeline&) = delete;

    // Stages the write for its folder's next commit; its order (the number of writes staged so far, this
    // one included). opened: nothing was staged before it.
    uint64_t stage(Write write, bool* opened = nullptr);
    // Hands a write refused before it was staged (no file to write) its outcome: not written, nothing lost.
    void refuse(const Continuation& done);
    // The order the next write staged (or made at once) gets.
    uint64_t nextOrder() const { return writes + 1; }
    // Makes the write now on this thread, as a commit of its own would, and hands its outcome over (no
    // write made this way is reported as lost: its caller is told).
    void writeNow(Write write);

    // The writes staged and not yet in a commit: their number (also those a later one replaced), their
    // bytes and the distinct files.
    size_t stagedSaves() const { return saves; }
    size_t stagedBytes() const { return bytes; }
    size_t stagedFiles() const { return files; }
    // True while some commit is in flight.
    bool isRunning() const { return !inFlight.empty(); }
    // True when path is staged or in a commit not finished yet.
    bool isPending(const std::string& path) const;
    // The milliseconds the last finished commit took.
    int64_t lastCommitMillis() const { return lastMillis; }

    // Begins commits for the folders with staged writes and none in flight, while fewer than the bound are
    // in flight: one folder a commit, and the last place all folders still waiting.
    void start();
    // Hands out the outcomes of every commit that has ended, waiting up to waitMillis for one to end when
    // none has. True when no commit is in flight any more.
    bool finish(int64_t waitMillis);
    // Decides every write of path's folder (its commit in flight, then what is staged) and waits for it.
    // Not from a continuation (std::logic_error).
    void settle(const std::string& path);
    // Decides every write: what is in flight and what is staged, and waits for it. Not from a
    // continuation (std::logic_error).
    void drain();

    // While the store closes nobody hears an outcome: every failed write is lost.
    void setClosing(bool closing) { closingNow = closing; }
    // Called by a continuation while it runs (through the store): the outcome being handed over has
    // reached someone, or goes out in a message not sent yet. Outside a continuation: nothing, and an
    // empty Delivery.
    void told();
    Delivery deliverLater();
    // Reports every Delivery still undelivered as lost; those dropped later do nothing.
    void abandonDeliveries();

    // The folder a path lies in: the part before its last '/', or "." (the base path itself).
    static std::string folderOf(const std::string& path);

  private:
    struct Save {
        std::string path;
        const char* failure;
        uint64_t order;
        Continuation done;
    };
    // A folder's staged texts in staging order, the last one of each file.
    struct Staged {
        std::vector<std::pair<std::string, std::string>> texts;
        std::unordered_map<std::string, size_t> at;
        void put(std::string path, std::string text);
        bool has(const std::string& path) const { return at.count(path) != 0; }
        size_t size() const { return texts.size(); }
        bool empty() const { return texts.empty(); }
        void clear();
    };
    // One folder's staged writes and its commit.
    struct Unit {
        Staged staged;
        std::vector<Save> waiting;
        std::unordered_map<std::string, std::function<std::string()>> remakes;
        std::vector<std::string> restoring;
        std::vector<std::string> newFolders;
        size_t bytes = 0;
        Commit* commit = nullptr;  // in flight, or handing out its outcomes
        bool ready = false;        // in the queue of folders to start
    };

    // Begins one commit of the folders' staged writes.
    void begin(const std::vector<std::string>& folders);
    void finishCommit(uint64_t number);
    void hand(const Commit* commit, Save& save, bool written, bool reportLost);
    // Waits until commit number has been finished (finishing every other that ends meanwhile).
    void waitFor(uint64_t number);
    void forget(const std::string& folder);
    // Throws std::logic_error when called from a continuation.
    void refuseInContinuation() const;

    size_t bound;
    Reports reports;
    std::unordered_map<std::string, Unit> units;
    std::deque<std::string> ready;  // folders with staged writes and no commit, oldest first
    std::unordered_map<uint64_t, std::unique_ptr<Commit>> inFlight;
    std::shared_ptr<Delivery::Registry> deliveries;
    Outcome* passing = nullptr;  // the outcome a continuation is being handed
    size_t saves = 0;
    size_t bytes = 0;
    size_t files = 0;
    uint64_t writes = 0;
    uint64_t commits = 0;
    int64_t lastMillis = 0;
    bool closingNow = false;
    // Declared last: its destructor waits for the commits in flight before anything they write goes.
    CommitWriter writer;
};
