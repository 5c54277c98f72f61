// The process-state check itself: each test but the last leaves one process-wide item changed, so the check
// must fail it (ctest expects these to fail, with the item named); the last changes every item and puts it
// back, so it passes.
#include <gtest/gtest.h>

#include "kavro/gfx/Image.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/FileBatch.h"
#include "kavro/util/FileManager.h"
#ifdef KAVRO_GUARD_WIDGETS
#include "kavro/gfx/animations/WidgetKit.h"
#endif

namespace {

using kavro::util::Debugger;
using kavro::util::FileBatch;
using kavro::util::FileManager;

// Never called here: the check only looks at whether a validator is set, so any non-null function
// will do.
bool rejectAll(const kavro::gfx::Image&) {
    return false;
}

class NoDisk : public FileBatch::Disk {};
// At namespace scope because its address is still registered after the test body returns, when the
// check takes its second snapshot; a local would dangle by then.
NoDisk noDisk;

#ifdef KAVRO_GUARD_WIDGETS
void ignoreSound(const kavro::sfx::BufferedSound*) {}
#endif

TEST(StateCheckGuard, LeavesTheDiagnosticLevelChanged) {
    // Picks the level that differs from the present one: ERROR becomes DEBUG, any other level
    // becomes ERROR.
    Debugger::setDebugLevel(Debugger::getDebugLevel() == Debugger::ERROR ? Debugger::DEBUG : Debugger::ERROR);
}

TEST(StateCheckGuard, LeavesTheImageValidatorSet) {
    kavro::gfx::ImageManager::setValidator(&rejectAll);
}

TEST(StateCheckGuard, LeavesTheFileBatchDiskSet) {
    FileBatch::setDisk(&noDisk);
}

TEST(StateCheckGuard, LeavesTheFileBatchGateSet) {
    // The snapshot notes a gate only as "set" or "none", so an empty function is enough.
    FileBatch::setGate([] {});
}

TEST(StateCheckGuard, LeavesTheReleaseGateSet) {
    FileBatch::setReleaseGate([] {});
}

TEST(StateCheckGuard, LeavesTheHostedServiceSet) {
    FileManager::setHostedService("http://127.0.0.1:1/page/", "http://127.0.0.#:1");
}

#ifdef KAVRO_GUARD_WIDGETS
TEST(StateCheckGuard, LeavesTheSoundObserverSet) {
    kavro::gfx::animations::WidgetKit::setSoundObserver(&ignoreSound);
}
#endif

class StateCheckGuardSuite : public ::testing::Test {
  protected:
    // Runs before the first per-test snapshot, which therefore already holds the flipped flag;
    // only the comparison at the end of the suite sees the change.
    static void SetUpTestSuite() { Debugger::setPacked(!Debugger::isPacked()); }
};

// The body is empty, but without a test in the suite its set-up would not run.
TEST_F(StateCheckGuardSuite, ItsSuiteSetUpLeavesThePackedFlagChanged) {}

TEST(StateCheckGuard, PutsBackWhatItChanged) {
    const int32_t level = Debugger::getDebugLevel();
    Debugger::setDebugLevel(level == Debugger::ERROR ? Debugger::DEBUG : Debugger::ERROR);
    Debugger::setDebugLevel(level);
    kavro::gfx::ImageManager::setValidator(&rejectAll);
    // Null matches the starting state only if nothing was set before. After
    // LeavesTheImageValidatorSet in the same process, the item would go from "replaced" to
    // "accepts all" and fail this test.
    kavro::gfx::ImageManager::setValidator(nullptr);
    FileBatch::setDisk(&noDisk);
    FileBatch::setDisk(nullptr);
    FileBatch::setGate([] {});
    FileBatch::setGate(nullptr);
    FileBatch::setReleaseGate([] {});
    FileBatch::setReleaseGate(nullptr);
    const auto [pagePrefix, hostPattern] = FileManager::getHostedService();
    FileManager::setHostedService("http://127.0.0.1:1/page/", "http://127.0.0.#:1");
    FileManager::setHostedService(pagePrefix, hostPattern);
#ifdef KAVRO_GUARD_WIDGETS
    kavro::gfx::animations::WidgetKit::setSoundObserver(&ignoreSound);
    kavro::gfx::animations::WidgetKit::setSoundObserver(nullptr);
#endif
}

}  // namespace
