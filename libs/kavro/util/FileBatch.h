// FileBatch: whole-file writes that are made durable together (group commit).
//
// stage() records the new content of a file; nothing touches the disk until commit(). A later stage of the
// same file replaces the content, so a file staged several times is written once, with the last content.
//
// commit() makes every staged file durable at once, in this order:
//   1. each content is written to a new temporary file beside its target (the name form of FileManager's
//      whole-file writes, so FileManager::isTemporaryName recognises a leftover), and its write-back started;
//   2. each temporary file's data is synced (fdatasync; a write error shows here, for that file alone);
//   3. each temporary file is renamed over its target;
//   4. each folder that received a file is synced once, which makes its renames durable.
// A file whose steps 1 to 3 fail has its temporary file removed and keeps its old content. So at every
// moment, after a crash or a power cut too, each target is whole: its old content or its new one. A commit
// syncs only what it wrote, so its time does not depend on what other programs write to the same file system.
// A commit of up to four files runs its steps on the committing thread alone. A larger one runs each step on
// the committing thread and as many of 128 worker threads as give each thread about four of the step's syncs
// (or 32 of its writes or renames): the syncs of a step are issued together, and the file system serves syncs
// that wait at the same time with shared journal commits and cache flushes, so a batch of many files costs a
// few sync latencies, not one per file. Many small saves are cheap in one batch.
//
// A file replaced by step 3 is freed after the commit, not by the rename: the commit holds it open from
// step 1 and a few threads of the process close those descriptors once the outcomes are decided (at most a
// share of the open-file limit at once; beyond it a rename frees its file as usual). Freeing a file's blocks
// can wait for the device once per file, which would otherwise lengthen every commit by that much.
//
// Outcomes: one per staged file, in the order in which the files were first staged: written is true when
// the new content was renamed into place after its sync of step 2 succeeded and the sync of its folder in
// step 4 succeeded too. A failed folder sync, or a folder that cannot be opened for it, answers its files as
// not written: the new content may be in place, but nothing says that it stays there after a crash.
//
// Paths: a staged path is resolved through the base path, as FileManager::writeFile(path, text, false,
// access) does; two spellings of one file are two entries.
//
// Threads: not thread-safe; one thread at a time uses a batch (a batch may move to another thread for its
// commit). The workers are shared by all batches of the process (all 128 started at the first commit of more
// than four files, kept until the process ends); commits of several batches at once take turns with them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavro/util/FileManager.h"

namespace kavro::util {

class FileBatch {
  public:
    struct Outcome {
        std::string path;  // as staged
        bool written = false;
    };

    // Keeps text as the new content of path (replacing what an earlier stage of it kept).
    void stage(std::string path, std::string text, FileManager::Access access);
    // True when path has a staged content.
    bool isStaged(std::string_view path) const;
    // The number of distinct files staged and the bytes of their contents.
    size_t size() const { return files.size(); }
    size_t bytes() const { return total; }
    bool empty() const { return files.empty(); }

    // Writes every staged file as described above and empties the batch.
    std::vector<Outcome> commit();

    // The calls that make a commit durable, in a form a test can replace (to record their order, to make
    // one fail or to hold it). Each returns 0 or -1 with errno, as the system call does; paths are resolved
    // ones. They are called on the commit's threads, several at once.
    class Disk {
      public:
        virtual ~Disk() = default;
        // fdatasync of a temporary file (step 2).
        virtual int syncFile(int fd, const std::string& temporary);
        virtual int rename(const std::string& temporary, const std::string& target);
        // Opens the folder and fsyncs it (step 4).
        virtual int syncFolder(const std::string& folder);
    };
    // Every commit of the process uses disk from its next step on (null: the real calls). The caller keeps
    // it alive until it is removed and no commit runs.
    static void setDisk(Disk* disk);
    // Syncs a folder (a path resolved through the base path) through the commits' disk, for a caller that
    // made or removed an entry in it outside a commit. 0 or -1 with errno.
    static int syncFolder(const std::string& folder);

    // For tests that hold commits: every commit of the process calls gate (on the committing thread) after
    // its temporary files are written, before their syncs. Null (the default) removes it.
    static void setGate(std::function<void()> gate);
    // For tests that hold the release of replaced files: called (on a releasing thread) before each one is
    // closed. Null (the default) removes it.
    static void setReleaseGate(std::function<void()> gate);
    // Whether a disk, a gate or a release gate is set (for checks that tests leave none behind).
    static bool hasDisk();
    static bool hasGate();
    static bool hasReleaseGate();
    // Replaced files still held for release.
    static size_t heldFiles();

  private:
    struct Staged {
        std::string path;
        std::string text;
        FileManager::Access access;
    };

    // Runs job(i) for every i below count, on the calling thread and as few workers as give each thread
    // about perThread of the calls.
    static void forEach(size_t count, size_t perThread, const std::function<void(size_t)>& job);

    std::vector<Staged> files;
    std::unordered_map<std::string, size_t> index;  // path -> position in files
    size_t total = 0;
};

}  // namespace kavro::util
