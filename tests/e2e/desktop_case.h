// The common start of the e2e cases: a Desktop whose service runs on a loopback address of the case's
// own, its screenshots named for the flow. A case whose desktop cannot run is skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e_desktop.h"

namespace e2e {

template <class Base = ::testing::Test> class DesktopCase : public Base
{
  protected:
    // Starts the desktop with the service on OwnLoopback(salt) (with `serviceArgs`) and names the
    // screenshots `shots`-NN_...; when a part cannot run the case is marked skipped (IsSkipped()).
    void StartDesktop(int salt, const std::string &shots, std::vector<std::string> serviceArgs = {})
    {
        if (const std::string why = d.Start(OwnLoopback(salt), std::move(serviceArgs)); !why.empty())
            GTEST_SKIP() << why;
        if (!shots.empty())
            d.NameShots(shots);
    }

    Desktop d;
};

} // namespace e2e
