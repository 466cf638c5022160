// A test fixture for library operations through the fake runtime: a fresh
// library state and script before each test, the reference audit after it.
#pragma once

#include "fake_runtime.h"

#include <gtest/gtest.h>

namespace asf_test {
void ResetLibraryState();
void ResetProfileCatalog();
}  // namespace asf_test

namespace fake {

class FakeRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    asf_test::ResetLibraryState();
    asf_test::ResetProfileCatalog();
    fake::Reset();
  }
  void TearDown() override {
    fake::ExpectAllReleased();
    fake::Reset();
    fake::Uninstall();
  }
};

}  // namespace fake
