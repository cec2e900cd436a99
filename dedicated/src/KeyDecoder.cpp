#include "KeyDecoder.h"

namespace
{
constexpr unsigned char ESCAPE = 27;
constexpr unsigned char DELETE_BYTE = 127;
// Longer than any sequence a terminal sends for a key; a longer one is noise.
constexpr std::size_t MAX_SEQUENCE = 16;

bool isFinalByte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }
} // namespace

void KeyDecoder::feed(const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        take(static_cast<unsigned char>(bytes[i]));
}

void KeyDecoder::flush() { sequence_.clear(); }

bool KeyDecoder::nextKey(unsigned& code)
{
    if (keys_.empty())
        return false;
    code = keys_.front();
    keys_.pop_front();
    return true;
}

void KeyDecoder::take(unsigned char byte)
{
    if (sequence_.empty())
    {
        if (byte == ESCAPE)
            sequence_.push_back(char(byte));
        else if (byte == DELETE_BYTE)
            keys_.push_back(KEY_BACKSPACE);
        else
            keys_.push_back(byte);
        return;
    }

    if (sequence_.size() == 1)
    {
        if (byte == '[' || byte == 'O')
        {
            sequence_.push_back(char(byte));
            return;
        }
        // Escape followed by anything else (Alt+key sends that): the Escape
        // is dropped and the byte counts on its own.
        sequence_.clear();
        take(byte);
        return;
    }

    sequence_.push_back(char(byte));
    // "ESC O x" is always three bytes; "ESC [" runs up to its final byte.
    if (sequence_[1] == 'O' || isFinalByte(byte))
        finishSequence();
    else if (sequence_.size() >= MAX_SEQUENCE)
        sequence_.clear();
}

void KeyDecoder::finishSequence()
{
    // Both the normal and the application cursor-key forms.
    const std::string body = sequence_.substr(1);
    sequence_.clear();
    if (body == "[A" || body == "OA")
        keys_.push_back(KEY_UP);
    else if (body == "[B" || body == "OB")
        keys_.push_back(KEY_DOWN);
    else if (body == "[C" || body == "OC")
        keys_.push_back(KEY_RIGHT);
    else if (body == "[D" || body == "OD")
        keys_.push_back(KEY_LEFT);
    else if (body == "[3~")
        keys_.push_back(KEY_DELETE);
}
