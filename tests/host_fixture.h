// What a host does before it calls the plug-in: finds the entry point in the built
// library by name, and makes a zero-filled instance of the announced size with its
// globals (naming a counting pool) and a system record carrying the output rate.
#ifndef QOVA_TESTS_HOST_FIXTURE_H
#define QOVA_TESTS_HOST_FIXTURE_H

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "counting_heap.h"
#include "qova_output.h"

// Plays the host's side of the plug-in interface for the tests built on it. SetUp fetches the
// description, sets a 48 kHz output rate and makes one instance; tests may make more with
// newInstance and drive them through init. All instances share one globals record and one system
// record, so a rate set later is seen through each of them.
class HostTest : public CountingPoolTest
{
  protected:
    typedef QOVA::QOVA_OUTPUT_DESCRIPTION_EX Description;

    void SetUp() override
    {
        CountingPoolTest::SetUp();
        desc = entryPoint()();
        // Leaves SetUp on failure, before newInstance reads the instance size through desc.
        ASSERT_NE(desc, nullptr);
        setRate(48000);
        instance = newInstance();
        state = stateOf(instance);
    }

    void TearDown() override
    {
        // Instances come from calloc, not the counting pool, so they go back through the C
        // library.
        for (unsigned char *made : instances)
            ::free(made);
        CountingPoolTest::TearDown();
    }

    static Description *(*entryPoint())()
    {
#ifdef QOVA_PLUGIN_PATH
        // The handle is not closed, so the library stays loaded and the description it returned
        // stays valid.
        void *library = dlopen(QOVA_PLUGIN_PATH, RTLD_NOW);
        EXPECT_NE(library, nullptr) << dlerror();
        void *symbol = dlsym(library, "QOVAGetOutputDescriptionEx");
        EXPECT_NE(symbol, nullptr);
        return reinterpret_cast<Description *(*)()>(symbol);
#else
        return QOVAGetOutputDescriptionEx;
#endif
    }

    unsigned char *newInstance()
    {
        unsigned char *made = static_cast<unsigned char *>(calloc(1, desc->instanceSize));
        QOVA_OUTPUT_HOST_PART *host = reinterpret_cast<QOVA_OUTPUT_HOST_PART *>(made);
        host->mGlobals = &globals;
        // Points into the vector's storage: system must not be resized while an instance exists.
        host->mState.mSystem = system.data();
        instances.push_back(made);
        return made;
    }

    static QOVA_OUTPUT_STATE *stateOf(unsigned char *made)
    {
        return &reinterpret_cast<QOVA_OUTPUT_HOST_PART *>(made)->mState;
    }

    void setRate(unsigned int rate) { memcpy(system.data() + QOVA_SYSTEM_OUTPUT_RATE_OFFSET, &rate, 4); }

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
        // The pointer lies one pointer's width after the start of the length: on a 64-bit
        // platform, 4 bytes of length and 4 of padding.
        memcpy(&ptr, made + sizeof(QOVA_OUTPUT_HOST_PART) + sizeof(void *), sizeof(ptr));
        return ptr;
    }

    QOVA_RESULT init(QOVA_OUTPUT_STATE *on, int format, int channels, int bufferFrames, int buffers)
    {
        QOVA_SOUND_FORMAT f = static_cast<QOVA_SOUND_FORMAT>(format);
        // An arbitrary mark, passed by address so that a write by the plug-in would show.
        int value = 77;
        const QOVA_RESULT result = desc->init(on, 0, 0xDEADu, &value, channels, &f, bufferFrames, buffers, nullptr);
        EXPECT_EQ(static_cast<int>(f), format); // neither is changed
        EXPECT_EQ(value, 77);
        return result;
    }

    Description *desc = nullptr;
    std::vector<unsigned char> system = std::vector<unsigned char>(1024);
    std::vector<unsigned char *> instances;
    unsigned char *instance = nullptr;
    QOVA_OUTPUT_STATE *state = nullptr;
};

#endif
