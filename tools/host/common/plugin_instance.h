// One instance of an output plug-in as a host holds it: the zero-filled instance of
// the size the description announces, the host's globals record naming a pool, and
// the system record that carries the output rate. The program, the tests, the
// benchmarks and the fuzz target's host side all hold their instances through it.
#ifndef QOVA_HOST_PLUGIN_INSTANCE_H
#define QOVA_HOST_PLUGIN_INSTANCE_H

#include <vector>

#include "qova_memory.h"
#include "qova_output.h"

namespace QOVA
{

// What init is called with: the driver index and the ring's format and length.
struct DriverSettings
{
    int driver = 0;
    QOVA_SOUND_FORMAT format = QOVA_SOUND_FORMAT_BITS16;
    int channels = 2;
    int bufferFrames = 1024;
    int buffers = 4;
};

// The plug-in's lock callback and the state address it takes: what a mixer needs of
// an instance.
struct RingAccess
{
    QOVA_OUTPUT_LOCK_CALLBACK lock;
    QOVA_OUTPUT_STATE *state;
};

class PluginInstance
{
  public:
    // Bytes of the system record the host keeps: room for the rate at its offset.
    static constexpr unsigned int kSystemRecordBytes = 1024;

    // Allocates desc->instanceSize zero-filled bytes and fills the host's part: the
    // globals (naming `pool`) and the system record (carrying `rate`). Calls nothing
    // of the plug-in. made() is false when the allocation failed or the announced
    // size is smaller than the host's part; then nothing else may be called but the
    // destructor. `desc` and `pool` must outlive the instance.
    PluginInstance(const QOVA_OUTPUT_DESCRIPTION_EX *desc, MemPool *pool, unsigned int rate);

    // Closes the driver (close finds no buffer if init never ran or was refused, so
    // it is always safe) and frees the instance. close gives the buffer back to the
    // pool that gGlobal names at that moment: destroy the instance while its pool is
    // still the global one.
    ~PluginInstance();

    PluginInstance(const PluginInstance &) = delete;
    PluginInstance &operator=(const PluginInstance &) = delete;

    bool made() const { return mBytes != nullptr; }

    // Calls init with the settings (the unsigned word 0, a value pointer, no untyped
    // pointer) and returns its result. A buffer of an earlier init is closed first,
    // as the plug-in expects of a host.
    QOVA_RESULT init(const DriverSettings &settings);

    // Calls close and returns its result.
    QOVA_RESULT close();

    // Calls getPosition: the play position in frames at the output rate.
    QOVA_RESULT position(unsigned int *frames);

    // The ring's lock: the lock callback and this instance's state, for a Mixer.
    RingAccess ring() { return RingAccess{mDesc->lock, state()}; }

    // Writes the output rate into the system record; getPosition reads it there.
    void setRate(unsigned int rate);

    const QOVA_OUTPUT_DESCRIPTION_EX *description() const { return mDesc; }

    // The address every callback takes.
    QOVA_OUTPUT_STATE *state();

    // The whole instance: the host's part, then the driver's.
    unsigned char *bytes() { return mBytes; }

    // The system record the state names: kSystemRecordBytes bytes.
    unsigned char *systemRecord() { return mSystem.data(); }

    // The record that init stores into gGlobal.
    SharedGlobals *globals() { return &mGlobals; }

  private:
    const QOVA_OUTPUT_DESCRIPTION_EX *mDesc;
    SharedGlobals mGlobals;
    std::vector<unsigned char> mSystem = std::vector<unsigned char>(kSystemRecordBytes);
    unsigned char *mBytes = nullptr;
};

} // namespace QOVA

#endif
