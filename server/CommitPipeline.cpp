#include "CommitPipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <stdexcept>
#include <utility>

#include "LogText.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/FileManager.h"

using kavro::util::Clock;
using kavro::util::Debugger;
using kavro::util::FileBatch;
using kavro::util::FileManager;

namespace {

constexpr FileManager::Access OWNER_ONLY = FileManager::Access::OWNER_ONLY;

// The file's bytes, or none when it is not there (or is not a regular file).
std::optional<std::string> contentOf(const std::string& path) {
    std::optional<std::vector<uint8_t>> bytes = FileManager::readBinaryFile(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Removes the file below the base path; true when it is gone (also when it was not there).
bool removeFile(const std::string& path) {
    return ::unlink(Debugger::getFullPath(path).c_str()) == 0 || errno == ENOENT;
}

// Puts the old content back (or removes the file when there was none), durably; true when the file holds
// it, also when it never lost it (the write failed before its rename).
bool putBack(const std::string& path, const std::optional<std::string>& old) {
    if (contentOf(path) == old) return true;
    if (old) {
        FileBatch batch;
        batch.stage(path, *old, OWNER_ONLY);
        const std::vector<FileBatch::Outcome> outcomes = batch.commit();
        return !outcomes.empty() && outcomes.front().written;
    }
    return removeFile(path) && FileBatch::syncFolder(CommitPipeline::folderOf(path)) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// A commit and its disk work

struct CommitPipeline::Commit {
    uint64_t number = 0;
    std::vector<std::string> folders;  // each in no other commit in flight
    FileBatch files;
    std::vector<Save> waiting;                       // in staging order
    std::unordered_map<std::string, uint64_t> last;  // each path's last staging
    std::vector<std::string> restoring;
    // The folders made for a folder's writes (an account creation's), by that folder.
    std::vector<std::pair<std::string, std::vector<std::string>>> made;
    int64_t started = 0;
    // What the disk work found; read on the store's thread once the writer gave the commit back.
    std::unordered_map<std::string, bool> written;
    std::vector<std::string> notTakenBack;  // log lines

    // The disk work (a writer thread, or the caller's for a write made at once).
    void write() {
        std::vector<std::pair<std::string, std::optional<std::string>>> old;
        old.reserve(restoring.size());
        for (const std::string& path : restoring) old.emplace_back(path, contentOf(path));
        for (FileBatch::Outcome& outcome : files.commit()) written[outcome.path] = outcome.written;
        // Each folder made for a folder's writes goes durably into its parent, outermost first; a folder
        // whose new folders are not all durable has none of its writes written.
        std::vector<std::string> failedFolders;
        std::vector<std::string> synced;
        for (const auto& [folder, newFolders] : made) {
            bool durable = true;
            for (const std::string& madeFolder : newFolders) {
                std::string parent = folderOf(madeFolder);
                if (std::find(synced.begin(), synced.end(), parent) != synced.end()) continue;
                if (FileBatch::syncFolder(parent) != 0) {
                    durable = false;
                    continue;
                }
                synced.push_back(std::move(parent));
            }
            bool failed = false;
            for (auto& [path, ok] : written) {
                if (folderOf(path) != folder) continue;
                if (!durable) ok = false;
                failed = failed || !ok;
            }
            if (failed) failedFolders.push_back(folder);
        }
        for (const auto& [path, content] : old) {
            if (!written[path] && !putBack(path, content)) {
                notTakenBack.push_back("A failed save could not be taken back: " + LogText::ofLine(path));
            }
        }
        // The folder made for a failed write (an account's) goes with what it holds of the commit's writes,
        // and its parent is synced: nothing that a restart would bring back stays. rmdir fails on anything
        // else.
        for (const std::string& folder : failedFolders) {
            bool removed = true;
            for (const auto& [path, ok] : written) {
                if (folderOf(path) == folder) removed = removeFile(path) && removed;
            }
            if (::rmdir(Debugger::getFullPath(folder).c_str()) != 0 && errno != ENOENT) removed = false;
            if (FileBatch::syncFolder(folderOf(folder)) != 0) removed = false;
            if (!removed) {
                notTakenBack.push_back("A failed account creation could not be taken back: " +
                                       LogText::ofLine(folder));
            }
        }
    }
};

// ---------------------------------------------------------------------------------------------------------
// Deliveries and outcomes

struct CommitPipeline::Delivery::Registry {
    struct Open {
        std::string path;
        const char* failure;
    };
    std::map<uint64_t, Open> open;  // in the order they were handed out
    uint64_t next = 0;
    std::function<void(const std::string&, const char*)> lost;
};

CommitPipeline::Delivery::Delivery(std::shared_ptr<Registry> registry, uint64_t number)
    : registry(std::move(registry)), number(number) {}

CommitPipeline::Delivery::Delivery(Delivery&& other) noexcept
    : registry(std::move(other.registry)), number(other.number) {}

CommitPipeline::Delivery& CommitPipeline::Delivery::operator=(Delivery&& other) noexcept {
    if (this != &other) {
        drop();
        registry = std::move(other.registry);
        number = other.number;
    }
    return *this;
}

CommitPipeline::Delivery::~Delivery() {
    drop();
}

void CommitPipeline::Delivery::delivered() {
    if (registry) registry->open.erase(number);
    registry.reset();
}

void CommitPipeline::Delivery::drop() {
    if (!registry) return;
    std::shared_ptr<Registry> from = std::move(registry);
    auto found = from->open.find(number);
    if (found == from->open.end()) return;
    const Registry::Open open = std::move(found->second);
    from->open.erase(found);
    if (from->lost) from->lost(open.path, open.failure);
}

CommitPipeline::Outcome::Outcome(CommitPipeline& pipeline, const Commit* commit, std::string path,
                                 const char* failure, bool written)
    : pipeline(pipeline), commit(commit), path(std::move(path)), failure(failure), written(written) {}

CommitPipeline::Delivery CommitPipeline::Outcome::deliverLater() {
    if (written || pipeline.closingNow) return Delivery();
    later = true;
    Delivery::Registry& registry = *pipeline.deliveries;
    const uint64_t number = ++registry.next;
    registry.open.emplace(number, Delivery::Registry::Open{path, failure});
    return Delivery(pipeline.deliveries, number);
}

bool CommitPipeline::Outcome::wroteLater(const std::string& file, uint64_t order) const {
    if (!commit) return false;
    const auto last = commit->last.find(file);
    if (last == commit->last.end() || last->second <= order) return false;
    const auto outcome = commit->written.find(file);
    return outcome != commit->written.end() && outcome->second;
}

// ---------------------------------------------------------------------------------------------------------
// The pipeline

void CommitPipeline::Staged::put(std::string path, std::string text) {
    const auto [found, added] = at.try_emplace(path, texts.size());
    if (added) {
        texts.emplace_back(std::move(path), std::move(text));
    } else {
        texts[found->second].second = std::move(text);
    }
}

void CommitPipeline::Staged::clear() {
    texts.clear();
    at.clear();
}

CommitPipeline::CommitPipeline(size_t inFlight, Reports reports)
    : bound(inFlight > 0 ? inFlight : 1),
      reports(std::move(reports)),
      deliveries(std::make_shared<Delivery::Registry>()),
      writer(bound) {
    deliveries->lost = this->reports.lost;
}

void CommitPipeline::setBound(size_t inFlight) {
    bound = inFlight > 0 ? inFlight : 1;
    writer.setThreads(bound);
}

CommitPipeline::~CommitPipeline() {
    deliveries->lost = nullptr;
    deliveries->open.clear();
}

std::string CommitPipeline::folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string(".") : path.substr(0, slash);
}

uint64_t CommitPipeline::stage(Write write, bool* opened) {
    const std::string folder = folderOf(write.path);
    Unit& unit = units[folder];
    if (opened) *opened = saves == 0;
    const uint64_t order = ++writes;
    if (!unit.staged.has(write.path)) ++files;
    ++saves;
    bytes += write.text.size();
    unit.bytes += write.text.size();
    if (write.remake) unit.remakes[write.path] = std::move(write.remake);
    if (write.restoresOld &&
        std::find(unit.restoring.begin(), unit.restoring.end(), write.path) == unit.restoring.end()) {
        unit.restoring.push_back(write.path);
    }
    for (std::string& made : write.newFolders) unit.newFolders.push_back(std::move(made));
    unit.waiting.push_back({write.path, write.failure, order, std::move(write.done)});
    unit.staged.put(std::move(write.path), std::move(write.text));
    if (!unit.commit && !unit.ready) {
        unit.ready = true;
        ready.push_back(folder);
    }
    return order;
}

void CommitPipeline::writeNow(Write write) {
    Commit commit;
    commit.folders.push_back(folderOf(write.path));
    const uint64_t order = ++writes;
    commit.last[write.path] = order;
    if (write.restoresOld) commit.restoring.push_back(write.path);
    if (!write.newFolders.empty())
        commit.made.emplace_back(folderOf(write.path), std::move(write.newFolders));
    commit.files.stage(write.path, write.remake ? write.remake() : std::move(write.text), OWNER_ONLY);
    commit.write();
    for (const std::string& line : commit.notTakenBack) reports.error(line);
    Save save{std::move(write.path), write.failure, order, std::move(write.done)};
    hand(&commit, save, commit.written[save.path], false);
}

void CommitPipeline::refuse(const Continuation& done) {
    Save save{std::string(), "", 0, done};
    hand(nullptr, save, false, false);
}

bool CommitPipeline::isPending(const std::string& path) const {
    const auto found = units.find(folderOf(path));
    if (found == units.end()) return false;
    const Unit& unit = found->second;
    if (unit.staged.has(path)) return true;
    // A commit that has ended and hands out its outcomes has decided them.
    return unit.commit && inFlight.count(unit.commit->number) != 0 && unit.commit->last.count(path) != 0;
}

void CommitPipeline::start() {
    while (inFlight.size() < bound) {
        // Each free place takes one folder; the last one takes every folder still waiting, so that under
        // load one commit's syncs serve many folders.
        const bool last = inFlight.size() + 1 == bound;
        std::vector<std::string> folders;
        while (!ready.empty() && (folders.empty() || last)) {
            std::string folder = std::move(ready.front());
            ready.pop_front();
            const auto found = units.find(folder);
            if (found == units.end()) continue;
            Unit& unit = found->second;
            unit.ready = false;
            if (unit.commit) continue;  // queued again when its commit is finished
            if (unit.staged.empty()) {
                forget(folder);
                continue;
            }
            folders.push_back(std::move(folder));
        }
        if (folders.empty()) return;
        begin(folders);
    }
}

void CommitPipeline::begin(const std::vector<std::string>& folders) {
    auto commit = std::make_unique<Commit>();
    commit->number = ++commits;
    for (const std::string& folder : folders) {
        Unit& unit = units[folder];
        // A record is written as it stands now: an earlier commit of its folder that failed may have taken
        // back what was changed when it was staged (a registration's serial).
        for (const auto& [path, remake] : unit.remakes) unit.staged.put(path, remake());
        files -= unit.staged.size();
        for (auto& [path, text] : unit.staged.texts)
            commit->files.stage(std::move(path), std::move(text), OWNER_ONLY);
        unit.staged.clear();
        for (Save& save : unit.waiting) commit->waiting.push_back(std::move(save));
        saves -= unit.waiting.size();
        unit.waiting.clear();
        for (std::string& path : unit.restoring) commit->restoring.push_back(std::move(path));
        unit.restoring.clear();
        if (!unit.newFolders.empty()) commit->made.emplace_back(folder, std::move(unit.newFolders));
        unit.newFolders.clear();
        unit.remakes.clear();
        bytes -= unit.bytes;
        unit.bytes = 0;
        unit.commit = commit.get();
        commit->folders.push_back(folder);
    }
    // The outcomes are handed out in staging order, also across the folders.
    std::sort(commit->waiting.begin(), commit->waiting.end(),
              [](const Save& a, const Save& b) { return a.order < b.order; });
    for (const Save& save : commit->waiting) commit->last[save.path] = save.order;
    commit->started = Clock::currentTimeMillis();
    Commit* const running = commit.get();
    inFlight.emplace(running->number, std::move(commit));
    writer.start(running->number, [running] { running->write(); });
}

bool CommitPipeline::finish(int64_t waitMillis) {
    if (!inFlight.empty()) {
        for (uint64_t number : writer.takeEnded(waitMillis)) finishCommit(number);
    }
    return inFlight.empty();
}

void CommitPipeline::finishCommit(uint64_t number) {
    const auto found = inFlight.find(number);
    if (found == inFlight.end()) return;
    std::unique_ptr<Commit> commit = std::move(found->second);
    inFlight.erase(found);
    lastMillis = Clock::currentTimeMillis() - commit->started;
    for (const std::string& line : commit->notTakenBack) reports.error(line);
    // The folder stays busy until every continuation has run: what they stage waits for the next commit,
    // whose record texts are made after each failure of this one was undone.
    for (Save& save : commit->waiting) {
        const auto outcome = commit->written.find(save.path);
        hand(commit.get(), save, outcome != commit->written.end() && outcome->second, true);
    }
    for (const std::string& folder : commit->folders) {
        Unit& unit = units[folder];
        unit.commit = nullptr;
        if (!unit.staged.empty()) {
            if (!unit.ready) {
                unit.ready = true;
                ready.push_back(folder);
            }
        } else if (!unit.ready) {
            forget(folder);
        }
    }
}

void CommitPipeline::hand(const Commit* commit, Save& save, bool written, bool reportLost) {
    Outcome outcome(*this, commit, save.path, save.failure, written);
    Outcome* const outer = std::exchange(passing, &outcome);
    try {
        if (save.done) save.done(outcome);
    } catch (const std::exception& failure) {
        if (reports.failed) reports.failed(&failure);
    } catch (...) {
        if (reports.failed) reports.failed(nullptr);
    }
    passing = outer;
    if (reportLost && !written && (closingNow || (!outcome.heard && !outcome.later)) && reports.lost) {
        reports.lost(save.path, save.failure);
    }
}

void CommitPipeline::waitFor(uint64_t number) {
    while (inFlight.count(number) != 0) {
        for (uint64_t ended : writer.takeEnded(INT32_MAX)) finishCommit(ended);
    }
}

void CommitPipeline::settle(const std::string& path) {
    refuseInContinuation();
    const std::string folder = folderOf(path);
    for (;;) {
        const auto found = units.find(folder);
        if (found == units.end()) return;
        Unit& unit = found->second;
        if (unit.commit) {
            waitFor(unit.commit->number);
            continue;
        }
        if (unit.staged.empty()) return;
        if (inFlight.size() >= bound) {
            finish(INT32_MAX);
            continue;
        }
        begin({folder});
    }
}

void CommitPipeline::drain() {
    refuseInContinuation();
    for (;;) {
        start();
        if (inFlight.empty() && saves == 0) return;
        finish(INT32_MAX);
    }
}

void CommitPipeline::refuseInContinuation() const {
    // Outcomes are handed out one commit at a time, and never while another commit's are: so a record's
    // text is never made before every failure of its folder's last commit was undone.
    if (passing) throw std::logic_error("A save's continuation waited for a commit.");
}

void CommitPipeline::forget(const std::string& folder) {
    const auto found = units.find(folder);
    if (found == units.end()) return;
    const Unit& unit = found->second;
    if (!unit.commit && !unit.ready && unit.staged.empty() && unit.waiting.empty()) units.erase(found);
}

void CommitPipeline::told() {
    if (passing) passing->told();
}

CommitPipeline::Delivery CommitPipeline::deliverLater() {
    return passing ? passing->deliverLater() : Delivery();
}

void CommitPipeline::abandonDeliveries() {
    std::map<uint64_t, Delivery::Registry::Open> open = std::move(deliveries->open);
    deliveries->open.clear();
    for (const auto& [number, delivery] : open) {
        if (reports.lost) reports.lost(delivery.path, delivery.failure);
    }
}
