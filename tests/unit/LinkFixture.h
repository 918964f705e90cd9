// A link object for a test, on a fake serial line with the line's fake
// clock as the link's clock, reached through its test probe.
#pragma once

#include <gtest/gtest.h>

#include "FakeLine.h"
#include "LinkTesting.h"
#include "Miscell.h"

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Line = std::make_shared<FakeLine>();
    NewLink();
    ASSERT_TRUE(Reg->Open(ConfigFor("fake")));
  }
  // A fresh link object on the same fake line, as each run has.
  void NewLink() {
    Probe = std::make_unique<TLinkTesting>(FakeLines(Line), Line->Clock);
    Reg = Probe.get();
  }
  // Opens the link again on the fake serial line with a configuration the
  // test changed: the link takes its settings only at the open.
  void Reopen(const std::function<void(TLinkConfig&)>& change) {
    Reg->Close();
    TLinkConfig config = ConfigFor("fake");
    change(config);
    ASSERT_TRUE(Reg->Open(config)) << Reg->OpenError();
  }
  void TearDown() override {
    Probe.reset();
  }

  std::shared_ptr<FakeLine> Line;
  std::unique_ptr<TLinkTesting> Probe;
  TLinkTesting* Reg = nullptr;
};
