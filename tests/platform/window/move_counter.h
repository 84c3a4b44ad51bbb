// Counts the system moves and resizes that windows ask for (there is no window manager offscreen).
#pragma once

#include <gtest/gtest.h>

#include "platform/window/window.h"

class MoveCountingTest : public testing::Test
{
  public:
    static inline int moves = 0;
    static inline int resizes = 0;

  protected:
    void SetUp() override
    {
        moves = resizes = 0;
        SetSystemMoveHook(&Count);
    }
    void TearDown() override { SetSystemMoveHook(nullptr); }

  private:
    static bool Count(QWidget *, bool resize)
    {
        ++(resize ? resizes : moves);
        return true;
    }
};
