/* What the end-to-end tests' environments set up and take down alike:
 * sessionwin.h's pieces and the memory checker's verdict at the end. For
 * GoogleTest programs only. */
#ifndef PARLOVI_TESTS_E2EENV_H
#define PARLOVI_TESTS_E2EENV_H

#include "memorycheck.h"
#include "sessionwin.h"

#include <gtest/gtest.h>

#include <string>

/* Ends the memory checker and fails the test unless its report, which it
 * prints, finds nothing left. */
inline void expectNoLeaks()
{
    testing::internal::CaptureStdout();
    shutdownMemoryChecker();
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("NO MEMORY LEAKS WERE FOUND."), std::string::npos) << report;
}

#endif
