#pragma once

// Where the console application's keys come from: the process's standard
// input, or a scripted stream in tests. Never blocks.
class KeySource
{
public:
    virtual ~KeySource() = default;

    // The next key code (see KeyDecoder) if one is waiting; false at once
    // otherwise, also after the input has ended.
    virtual bool nextKey(unsigned& code) = 0;
    // A descriptor that becomes readable when a key may be waiting, for a
    // caller that waits for keys among other things; -1 when there is none
    // to wait on (scripted keys, an input that has ended).
    virtual int getDescriptor() const { return -1; }
};
