// Starts the link and shared modules for a test and opens the link on a
// fake serial line, with the line's fake clock as the link's clock.
#pragma once

#include <gtest/gtest.h>

#include "FakeLine.h"
#include "Miscell.h"
#include "Regist.h"

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistStartup();
    MiscellStartup();
    Line = std::make_shared<FakeLine>();
    Reg = Registrator.get();
    Reg->TransportFactory = FakeLines(Line);
    Reg->Clock = &Line->Clock;
    ASSERT_TRUE(Reg->Open(ConfigFor("fake")));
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
    MiscellShutdown();
    RegistShutdown();
  }

  std::shared_ptr<FakeLine> Line;
  TRegistrator* Reg = nullptr;
};
