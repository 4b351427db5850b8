// The byte codec of the codec record form.
//
// This is obfuscation, not secrecy: anyone with this source can decode it.
// Both transforms are frozen forever, because stored script files depend on
// them; tests pin their output.
#pragma once

#include <cstddef>
#include <string>

#include <tavrinscript/TavrinExport.h>

class TAVRIN_API CCodec {
public:
    // A fixed bijective map of the 256 byte values, and its inverse.
    unsigned char EncodeByte(unsigned char byte) const;
    unsigned char DecodeByte(unsigned char byte) const;
    // EncodeByte and DecodeByte over length bytes, in place.
    void EncodeBytes(unsigned char* bytes, size_t length) const;
    void DecodeBytes(unsigned char* bytes, size_t length) const;
    // DecodeByte of length bytes of source into target, which may overlap
    // source only by being source.
    void DecodeBytes(const unsigned char* source, unsigned char* target, size_t length) const;
    // A length-keeping, position-dependent transform of a whole string, NUL
    // bytes included, and its inverse. Changes text in place.
    void EncodeString(std::string* text) const;
    void DecodeString(std::string* text) const;
    // The same over a raw buffer, for callers that avoid a string copy.
    void EncodeBuffer(unsigned char* bytes, size_t length) const;
    void DecodeBuffer(unsigned char* bytes, size_t length) const;
};
