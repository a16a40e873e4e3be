// In-process fixture for PCBoard's files: a door's environment (tests/common/door_env.h)
// with a board in a temporary folder that is also the current directory and drive C:.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <vextra/state/door_state.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/process.h>
#include <vextra/support/convert.h>
#include "tests/common/board.h"
#include "tests/common/door_env.h"

using namespace vextra;

class board_test : public door_env {
  protected:
    void SetUp() override {
        door_env::SetUp();
        std::filesystem::current_path(b.dir());
        setenv("DOSDRIVE_C", b.dir().c_str(), 1);
        door.system_dir = "C:";
        door.pcbsys_path = "C:\\PCBOARD.SYS";
        door.door_bat_path = "C:\\$DOOR.BAT";
    }
    void TearDown() override {
        unsetenv("DOSDRIVE_C");
        door_env::TearDown();
    }
    std::string door_err() const { return b.read_text("$door.err"); }

    fixture::board b;
};
