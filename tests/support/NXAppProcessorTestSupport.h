#pragma once
// The fixture of the application processor's tests: the domain rows of an
// NXDomainRowsTest with the shipped message catalogue, the messages known,
// the instance in focus and the log in the test's directory; the
// processor's package order is computed anew after each test.
#include <gtest/gtest.h>

#include <string>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvLocText.h"
#include "platform/message/CNMessageBase.h"
#include "tests/support/NXDomainRowsSupport.h"

class NXAppProcessorTest : public NXDomainRowsTest {
protected:
    void SetUp() override
    {
        NXDomainRowsTest::SetUp();
        std::string error;
        ASSERT_TRUE(EvLoadMessageCatalogue(NX_SOURCE_DIR "/data/messages.tsv", error)) << error;
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        NXPI_Focus::setFocus("Instance001");
        EvDebug::Configure(m_dir + "/log", 3);
    }
    void TearDown() override
    {
        NXInstallManagerApplicationProcessor::ResetPackageDependencyOrder();
        EvDebug::Configure("", 1);
        NXPI_Focus::setFocus("");
        NXDomainRowsTest::TearDown();
    }
};
