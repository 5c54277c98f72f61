#include "kavro/util/FileBatch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "kavro/util/Debugger.h"
#include "kavro/util/WorkerPool.h"

namespace kavro::util {

namespace {

// One staged file on its way to the disk.
struct Replacement {
    std::string target;
    std::string temporary;
    int fd = -1;
    int previous = -1;  // the file it replaces, held open so the rename does not free it (see Releases)
    bool ok = false;

    void fail() {
        if (fd >= 0) ::close(fd);
        if (!temporary.empty()) ::unlink(temporary.c_str());
        fd = -1;
        ok = false;
    }
};

// Threads besides the committing one. Each sync waits for the device; syncs issued together share its
// journal commits and cache flushes, so a batch of many files costs a few sync latencies instead of one per
// file: on a virtual disk, 128 threads committed batches of 512 hero saves 1.3-1.8 times as fast as 15, and
// twice as fast beside another program's large writes. The threads wait in the kernel almost all of the time.
constexpr size_t WORKERS = 128;

// Calls per thread in a step. Every thread woken takes its share of the cores from the server's own threads,
// so a step wakes only as many as its calls need: a sync waits for the device, and four of them one after the
// other on each thread still share the flushes; writing and renaming a file waits for nothing, and thirty-two
// of them cost less than waking another thread. Waking one thread for each of a hundred files, four times a
// commit, made the server's replies at 10,000 active players wait a network pass longer, for no more saves
// per second.
constexpr size_t SYNCS_PER_THREAD = 4;
constexpr size_t STEPS_PER_THREAD = 32;

std::mutex gateGuard;
std::function<void()> commitGate;      // under gateGuard
std::function<void()> releaseGate;     // under gateGuard
FileBatch::Disk* givenDisk = nullptr;  // under gateGuard

// The disk of the commit that starts now.
FileBatch::Disk& currentDisk() {
    static FileBatch::Disk real;
    std::lock_guard lock(gateGuard);
    return givenDisk ? *givenDisk : real;
}

// The folder part of a resolved path, with its slash ("." for a bare name).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Replaced files are released after their commit, off its path.
//
// A rename over a file drops that file's last name; when nothing else holds it, the rename itself frees its
// blocks, and with online discard that waits for the device once per file (a tenth of a millisecond or more
// each, one after the other). So each commit opens the files it replaces beforehand and hands those
// descriptors here once its outcomes are decided: a few threads close them, and the space is freed then. The
// number held at once is bounded by a share of the open-file limit; beyond it a commit frees its files
// itself. A crash meanwhile costs nothing: a file without a name is freed when the file system is mounted.
class Releases {
  public:
    static Releases& instance() {
        static Releases* releases = new Releases();  // never destroyed: threads of the process
        return *releases;
    }

    // Takes one place for a held file; false when the bound is reached.
    bool reserve() {
        std::lock_guard lock(guard);
        if (reserved >= bound) return false;
        ++reserved;
        return true;
    }
    // Gives back a place that was reserved but not used.
    void unreserve() {
        std::lock_guard lock(guard);
        --reserved;
    }
    void release(std::vector<int> descriptors) {
        if (descriptors.empty()) return;
        {
            std::lock_guard lock(guard);
            for (int fd : descriptors) queue.push_back(fd);
            if (threads.empty()) {
                try {
                    for (size_t i = 0; i < THREADS; ++i) threads.emplace_back([this] { serve(); });
                } catch (const std::system_error&) {
                    if (threads.empty()) {
                        closeQueued();
                        return;
                    }
                }
            }
        }
        wake.notify_all();
    }
    size_t held() {
        std::lock_guard lock(guard);
        return reserved;
    }

  private:
    static constexpr size_t THREADS = 4;

    Releases() {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            bound = std::min<size_t>(4096, static_cast<size_t>(limit.rlim_cur) / 4);
        }
    }

    // Under guard, when no thread could be started.
    void closeQueued() {
        for (int fd : queue) ::close(fd);
        reserved -= queue.size();
        queue.clear();
    }

    void serve() {
        std::unique_lock lock(guard);
        for (;;) {
            wake.wait(lock, [this] { return !queue.empty(); });
            const int fd = queue.front();
            queue.pop_front();
            lock.unlock();
            std::function<void()> gate;
            {
                std::lock_guard gateLock(gateGuard);
                gate = releaseGate;
            }
            if (gate) gate();
            ::close(fd);
            lock.lock();
            --reserved;
        }
    }

    std::mutex guard;
    std::condition_variable wake;
    std::deque<int> queue;
    size_t reserved = 0;
    size_t bound = 4096;
    std::vector<std::thread> threads;
};

// Opens the file that target names now, to be held until the commit is decided; -1 when there is none or
// the bound is reached.
int holdPrevious(const std::string& target) {
    if (!Releases::instance().reserve()) return -1;
    const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return fd;
    if (fd >= 0) ::close(fd);
    Releases::instance().unreserve();
    return -1;
}

}  // namespace

// The outcomes, and the replaced files handed over for release.
template <class Staged>
static std::vector<FileBatch::Outcome> outcomesOf(std::vector<Staged>& staged,
                                                  std::vector<Replacement>& work) {
    std::vector<FileBatch::Outcome> outcomes;
    outcomes.reserve(staged.size());
    std::vector<int> previous;
    for (size_t i = 0; i < staged.size(); ++i) {
        outcomes.push_back({std::move(staged[i].path), work[i].ok});
        if (work[i].previous >= 0) previous.push_back(std::exchange(work[i].previous, -1));
    }
    Releases::instance().release(std::move(previous));
    return outcomes;
}

int FileBatch::Disk::syncFile(int fd, const std::string&) {
    return ::fdatasync(fd);
}

int FileBatch::Disk::rename(const std::string& temporary, const std::string& target) {
    return ::rename(temporary.c_str(), target.c_str());
}

int FileBatch::Disk::syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

void FileBatch::setDisk(Disk* disk) {
    std::lock_guard lock(gateGuard);
    givenDisk = disk;
}

int FileBatch::syncFolder(const std::string& folder) {
    return currentDisk().syncFolder(Debugger::getFullPath(folder));
}

void FileBatch::setGate(std::function<void()> gate) {
    std::lock_guard lock(gateGuard);
    commitGate = std::move(gate);
}

void FileBatch::setReleaseGate(std::function<void()> gate) {
    std::lock_guard lock(gateGuard);
    releaseGate = std::move(gate);
}

bool FileBatch::hasDisk() {
    std::lock_guard lock(gateGuard);
    return givenDisk != nullptr;
}

bool FileBatch::hasGate() {
    std::lock_guard lock(gateGuard);
    return static_cast<bool>(commitGate);
}

bool FileBatch::hasReleaseGate() {
    std::lock_guard lock(gateGuard);
    return static_cast<bool>(releaseGate);
}

size_t FileBatch::heldFiles() {
    return Releases::instance().held();
}

void FileBatch::forEach(size_t count, size_t perThread, const std::function<void(size_t)>& job) {
    const size_t shares = std::min(WORKERS + 1, (count + perThread - 1) / perThread);
    if (shares <= 1) {
        for (size_t i = 0; i < count; ++i) job(i);
        return;
    }
    static std::mutex turn;
    static WorkerPool* workers = nullptr;  // never destroyed: threads of the process, idle between commits
    std::lock_guard lock(turn);
    if (!workers) workers = new WorkerPool(WORKERS);
    // Share s makes the calls s, s + shares, s + 2 * shares, ...: the pool wakes shares - 1 of its threads.
    workers->run(shares, [&](size_t share) {
        for (size_t i = share; i < count; i += shares) job(i);
    });
}

void FileBatch::stage(std::string path, std::string text, FileManager::Access access) {
    auto [found, added] = index.try_emplace(path, files.size());
    if (added) {
        total += text.size();
        files.push_back({std::move(path), std::move(text), access});
        return;
    }
    Staged& staged = files[found->second];
    total = total - staged.text.size() + text.size();
    staged.text = std::move(text);
    staged.access = access;
}

bool FileBatch::isStaged(std::string_view path) const {
    return index.find(std::string(path)) != index.end();
}

std::vector<FileBatch::Outcome> FileBatch::commit() {
    std::vector<Staged> staged;
    staged.swap(files);
    index.clear();
    total = 0;
    std::vector<Replacement> work(staged.size());
    Disk& disk = currentDisk();

    // 1. Temporary files: written, and their write-back started so that the device works on all of them
    // while the syncs of step 2 are issued.
    forEach(staged.size(), STEPS_PER_THREAD, [&](size_t i) {
        Replacement& file = work[i];
        file.target = Debugger::getFullPath(staged[i].path);
        file.fd = detail::openReplacement(file.target, staged[i].access, file.temporary);
        if (file.fd < 0) {
            file.temporary.clear();
            return;
        }
        file.previous = holdPrevious(file.target);
        file.ok = detail::writeAll(file.fd, staged[i].text);
        if (!file.ok) {
            file.fail();
            return;
        }
        ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        staged[i].text = std::string();  // written: the memory can go
    });

    std::function<void()> gate;
    {
        std::lock_guard lock(gateGuard);
        gate = commitGate;
    }
    if (gate) gate();

    // 2. Each file's data is synced (a write error shows here, for that file alone).
    forEach(work.size(), SYNCS_PER_THREAD, [&](size_t i) {
        if (work[i].ok && disk.syncFile(work[i].fd, work[i].temporary) != 0) work[i].fail();
    });

    // 3. Each durable temporary file goes into place.
    forEach(work.size(), STEPS_PER_THREAD, [&](size_t i) {
        Replacement& file = work[i];
        if (!file.ok) return;
        int fd = file.fd;
        file.fd = -1;
        if (::close(fd) != 0 || disk.rename(file.temporary, file.target) != 0) {
            file.fail();
            return;
        }
        file.temporary.clear();
    });

    // 4. Each folder once; a folder that cannot be opened or synced fails the files renamed into it.
    std::vector<std::string> folders;
    std::unordered_map<std::string, size_t> folderAt;
    std::vector<size_t> folderOfFile(work.size(), 0);
    for (size_t i = 0; i < work.size(); ++i) {
        if (!work[i].ok) continue;
        auto [found, added] = folderAt.try_emplace(folderOf(work[i].target), folders.size());
        if (added) folders.push_back(found->first);
        folderOfFile[i] = found->second;
    }
    std::vector<char> synced(folders.size(), 0);
    forEach(folders.size(), SYNCS_PER_THREAD,
            [&](size_t i) { synced[i] = disk.syncFolder(folders[i]) == 0; });
    for (size_t i = 0; i < work.size(); ++i) {
        if (work[i].ok && !synced[folderOfFile[i]]) work[i].ok = false;
    }
    return outcomesOf(staged, work);
}

}  // namespace kavro::util
