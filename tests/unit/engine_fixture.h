// A fresh object table and script context for each test.
#pragma once
#include <gtest/gtest.h>

#include "engine/clock.h"
#include "engine/context.h"
#include "engine/object_table.h"

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        clock_init();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
    }
    void TearDown() override {
        script_context_release(&ctx);
        obj_table_free_all();
    }
    script_context* ctx = nullptr;
};
