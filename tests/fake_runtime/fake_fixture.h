// A test fixture for library operations through the fake runtime: a fresh
// library state and script before each test, the reference audit after it.
#pragma once

#include "fake_runtime.h"
#include "platform/win_calls.h"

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
    wm::platform_test::SetCreateEventFails(false);
    wm::platform_test::FailTextConversionAfter(-1);
    fake::Reset();
  }
  void TearDown() override {
    fake::ExpectAllReleased();
    fake::Reset();
    fake::Uninstall();
    wm::platform_test::SetCreateEventFails(false);
    wm::platform_test::FailTextConversionAfter(-1);
  }
};

}  // namespace fake
