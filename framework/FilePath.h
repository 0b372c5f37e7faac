// File names travel through the program as the bytes the window lists and the player is
// given: UTF-8 text, or on Linux whatever bytes a name has. The file system is asked through
// a path made from those bytes, so that on Windows a name outside the system's narrow code
// page ("Grüße ñandú 音楽.mp3") still opens: there the UTF-8 text becomes the wide name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The path of a file name given as UTF-8 (on Linux: as the name's own bytes, valid UTF-8 or not).
std::filesystem::path PathFromUtf8(const std::string& name);
// The name of a path as PathFromUtf8 takes it back.
std::string Utf8FromPath(const std::filesystem::path& path);
// Opens a file for reading in binary mode, by its wide name on Windows; nullptr with errno set
// when it cannot be opened.
std::FILE* OpenForReading(const std::filesystem::path& path);
// Reads size bytes at offset (64-bit on every platform) into data; the bytes read, fewer at
// the end of the file or on an error.
uint64_t ReadFileAt(std::FILE* file, uint64_t offset, void* data, uint64_t size);
