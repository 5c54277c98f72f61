// Every heap copy of the administrator's clear password that the store's start-up makes (the text, the line
// of the password file, the copies its digest is made from) is overwritten before it is freed, for a given
// and for a drawn password. This program's own operator new and delete let a test look into every block
// freed on its thread while it watches.
#include <malloc.h>
#include <string.h>

#include <cstdlib>
#include <new>

#include "DatabaseFixture.h"

namespace {

// What the watching test looks for, and how many freed blocks still held it (this thread only).
thread_local const std::vector<std::string>* watched = nullptr;
thread_local int freedWithSecret = 0;

void inspect(void* block) {
    if (!watched || !block) return;
    const size_t size = malloc_usable_size(block);
    for (const std::string& needle : *watched) {
        if (memmem(block, size, needle.data(), needle.size()) != nullptr) ++freedWithSecret;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    inspect(block);
    std::free(block);
}

namespace storetest {
namespace {

// The password as text and as the 16-bit units of its digest's input.
std::vector<std::string> formsOf(const std::string& password) {
    std::string units;
    for (char c : password) {
        units += c;
        units += '\0';
    }
    return {password, units};
}

class PasswordCopiesTest : public DatabaseTest {
  protected:
    // Opens the store while the freed blocks are watched for the password; how many still held it.
    int openWatching(Database::Options o, const std::string& password) {
        const std::vector<std::string> needles = formsOf(password);
        freedWithSecret = 0;
        watched = &needles;
        open({}, std::move(o));
        watched = nullptr;
        return freedWithSecret;
    }
};

TEST_F(PasswordCopiesTest, AGivenPasswordLeavesNoCopyInFreedMemory) {
    const std::string password = "a-long-administrator-password";
    Database::Options o = options();
    o.adminPassword = password;
    EXPECT_EQ(openWatching(std::move(o), password), 0);
    EXPECT_TRUE(store->findUserNodeByUsername(std::string("admin")));
}

TEST_F(PasswordCopiesTest, ADrawnPasswordLeavesNoCopyInFreedMemory) {
    // The first start shows which password the repeatable random source draws; a fresh folder with the
    // same source draws it again, watched.
    Database::Options first = options();
    first.adminPassword = Secret();
    open({}, std::move(first));
    std::string password = read("admin-password.txt");
    ASSERT_EQ(password.size(), 17u);
    password.pop_back();
    store.reset();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    Identifier::forgetIssued();
    seed = 12345;
    Database::Options again = options();
    again.adminPassword = Secret();
    EXPECT_EQ(openWatching(std::move(again), password), 0);
    EXPECT_EQ(read("admin-password.txt"), password + "\n");
}

}  // namespace
}  // namespace storetest
