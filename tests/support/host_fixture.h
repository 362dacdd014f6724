// What a host does before it calls the plug-in: finds the entry point in the built
// library by name, and holds zero-filled instances of the announced size whose
// globals name a counting pool and whose system record carries the output rate.
#ifndef QOVA_TESTS_HOST_FIXTURE_H
#define QOVA_TESTS_HOST_FIXTURE_H

#include <dlfcn.h>
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/plugin_instance.h"
#include "counting_pool_test.h"
#include "qova_output.h"

class HostTest : public CountingPoolTest
{
  protected:
    typedef QOVA::QOVA_OUTPUT_DESCRIPTION_EX Description;

    void SetUp() override
    {
        CountingPoolTest::SetUp();
        desc = entryPoint()();
        ASSERT_NE(desc, nullptr);
        instance = newInstance();
        state = stateOf(instance);
    }

    void TearDown() override
    {
        // Each closes while the counting pool is still the global one.
        owners.clear();
        CountingPoolTest::TearDown();
    }

    static Description *(*entryPoint())()
    {
#ifdef QOVA_PLUGIN_PATH
        void *library = dlopen(QOVA_PLUGIN_PATH, RTLD_NOW);
        EXPECT_NE(library, nullptr) << dlerror();
        void *symbol = dlsym(library, "QOVAGetOutputDescriptionEx");
        EXPECT_NE(symbol, nullptr);
        return reinterpret_cast<Description *(*)()>(symbol);
#else
        return QOVAGetOutputDescriptionEx;
#endif
    }

    // A further instance at the rate of the others.
    unsigned char *newInstance()
    {
        owners.emplace_back(new QOVA::PluginInstance(desc, &pool, rate));
        EXPECT_TRUE(owners.back()->made());
        return owners.back()->bytes();
    }

    static QOVA_OUTPUT_STATE *stateOf(unsigned char *made)
    {
        return &reinterpret_cast<QOVA_OUTPUT_HOST_PART *>(made)->mState;
    }

    // The rate of every instance made so far.
    void setRate(unsigned int to)
    {
        rate = to;
        for (auto &owner : owners)
            owner->setRate(rate);
    }

    unsigned char *systemRecord() { return owners[0]->systemRecord(); }

    // The globals record the first instance names; init stores it into gGlobal.
    SharedGlobals *instanceGlobals() { return owners[0]->globals(); }

    // The driver's two fields follow the host's part.
    unsigned int bufferLength(unsigned char *made) const
    {
        unsigned int length;
        memcpy(&length, made + sizeof(QOVA_OUTPUT_HOST_PART), sizeof(length));
        return length;
    }

    void *buffer(unsigned char *made) const
    {
        void *ptr;
        memcpy(&ptr, made + sizeof(QOVA_OUTPUT_HOST_PART) + sizeof(void *), sizeof(ptr));
        return ptr;
    }

    QOVA_RESULT init(QOVA_OUTPUT_STATE *on, int format, int channels, int bufferFrames, int buffers)
    {
        QOVA_SOUND_FORMAT f = static_cast<QOVA_SOUND_FORMAT>(format);
        int value = 77;
        const QOVA_RESULT result = desc->init(on, 0, 0xDEADu, &value, channels, &f, bufferFrames, buffers, nullptr);
        EXPECT_EQ(static_cast<int>(f), format); // neither is changed
        EXPECT_EQ(value, 77);
        return result;
    }

    Description *desc = nullptr;
    unsigned int rate = 48000; // of every instance
    std::vector<std::unique_ptr<QOVA::PluginInstance>> owners;
    unsigned char *instance = nullptr;
    QOVA_OUTPUT_STATE *state = nullptr;
};

#endif
