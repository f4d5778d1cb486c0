/*
 * Pins down how ParseDoCrashJson turns a wide JSON text into an optional TimedCrash. One table
 * pairs texts with the expected crash or with an empty optional, and a second test feeds values of
 * the wrong JSON kind, which must throw Utils::JsonNode::Error instead.
 */
#include "CrashReporterTestUtils/DoCrashJson.h"

#include <gtest/gtest.h>

#include "Utils/JsonNode.h"

namespace {

using namespace CrashReporterTestUtils;

TEST(DoCrashJson, WhatTheOptionArms) {
    const struct {
        const wchar_t* m_text;
        bool m_armed;
        // The time, thread and type count in armed rows only; for the others the loop moves on
        // before comparing them, so 0, "" and Assert there are fillers.
        std::int32_t m_timeMs;
        const char* m_thread;
        CrashType::Value m_type;
    } cases[] = {
        {LR"({"time_ms": 5000, "thread_name": "", "crash_type": "Assert"})", true, 5000, "", CrashType::Assert},
        {LR"({"time_ms": 10, "crash_type": "StackOverflow", "thread_name": "+r"})", true, 10, "+r", CrashType::StackOverflow},
        {LR"({"time_ms": 1, "crash_type": "AV"})", true, 1, "", CrashType::AV},
        {L"", false, 0, "", CrashType::Assert},
        {L"not json", false, 0, "", CrashType::Assert},
        {LR"({"time_ms": 0, "crash_type": "Assert"})", false, 0, "", CrashType::Assert},
        {LR"({"time_ms": -5, "crash_type": "Assert"})", false, 0, "", CrashType::Assert},
        {LR"({"crash_type": "Assert"})", false, 0, "", CrashType::Assert},
        {LR"({"time_ms": 5000})", false, 0, "", CrashType::Assert},
        {LR"({"time_ms": 5000, "crash_type": "assert"})", false, 0, "", CrashType::Assert},
    };
    for (const auto& c : cases) {
        const std::optional<TimedCrash> crash = ParseDoCrashJson(c.m_text);
        ASSERT_EQ(crash.has_value(), c.m_armed) << static_cast<int>(c.m_timeMs);
        if (!crash) continue;
        EXPECT_EQ(crash->m_timeMs, c.m_timeMs);
        EXPECT_EQ(crash->m_threadName, c.m_thread);
        EXPECT_EQ(crash->m_type, CrashType(c.m_type));
    }
}

TEST(DoCrashJson, ValuesOfTheWrongKindThrow) {
    // A missing key and a value of the wrong kind part ways: without time_ms the result is empty,
    // while "soon" as its value throws.
    for (const wchar_t* text : {LR"({"time_ms": "soon", "crash_type": "Assert"})",
                                LR"({"time_ms": 5, "crash_type": null})",
                                LR"({"time_ms": 5, "crash_type": "Assert", "thread_name": [1]})"}) {
        EXPECT_THROW(ParseDoCrashJson(text), Utils::JsonNode::Error);
    }
}

}  // namespace
