// A context with its main window open on the in-memory display, for the input tests.
#pragma once
#include "engine_fixture.h"
#include "present/input_intake.h"
#include "present/window.h"

class WindowInputFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        input_reset_last_move();
        window_open_main(ctx);
        ASSERT_TRUE(window_main_alive(ctx));
        w = window_main(ctx)->hwnd;
    }
    plat::DisplayWindow* w = nullptr;
};
