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
    MiscellStartup({}, "memxfr-test");
    Line = std::make_shared<FakeLine>();
    Reg = Registrator.get();
    Reg->TransportFactory = FakeLines(Line);
    Reg->Clock = &Line->Clock;
    ASSERT_TRUE(Reg->Open("fake", 9600, false, false));
  }
  void TearDown() override {
    MiscellShutdown();
    RegistShutdown();
  }

  std::shared_ptr<FakeLine> Line;
  TRegistrator* Reg = nullptr;
};
