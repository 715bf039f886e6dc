#pragma once
// Reads the version block of a module loaded in the process (the program or
// a shared library) from the module's file: the fixed info and the string
// values. The main window shows the program's "ProductVersion" in its caption.

#include "resources/version_block.h"

#include <cstdint>
#include <memory>
#include <string>

// The object is itself the fixed info of the block it read.
class CModuleVersion : public FixedFileInfo {
public:
    CModuleVersion() = default;
    virtual ~CModuleVersion() = default;
    CModuleVersion(const CModuleVersion&) = delete;
    CModuleVersion& operator=(const CModuleVersion&) = delete;

    // Reads the block of the loaded module `moduleName` (its file name, such
    // as "libfoo.so.1", or its full path; null: the program itself). True when
    // the block was read and its fixed info carries the signature 0xFEEF04BD.
    // A module that is not loaded gives false without any file being opened.
    bool ReadVersionInfo(const char* moduleName = nullptr);

    // The text stored under `key` for m_wLanguage and m_wCodePage, or the
    // empty text. Meant for after ReadVersionInfo returned true.
    std::string GetStringValue(const char* key) const;

    // The steps of ReadVersionInfo after the module's file was found: reads
    // the block from the ELF file at `path`. Tests give files of their own.
    bool ReadVersionInfoFromFile(const std::string& path);

    // The block as read from the file (null until one was read); freed with
    // the object.
    std::unique_ptr<uint8_t[]> m_pBlock;
    uint32_t m_nBlockSize = 0;
    // The first pair of the block's translation table, language first.
    uint16_t m_wLanguage = 0;
    uint16_t m_wCodePage = 0;

private:
    // The defaults of a read: no block, zero fixed info, the default language
    // and code page.
    void Reset();
};

// What a block without a translation table is read under: the code page
// 1252 (Windows Latin-1), and the language 0x0409 (English, United States),
// the language of every other resource of the program.
inline constexpr uint16_t VERSION_DEFAULT_LANGUAGE = 0x0409;
inline constexpr uint16_t VERSION_DEFAULT_CODE_PAGE = 1252;

// The file to read for the loaded module `moduleName` (its file name or full
// path; null: the program itself). The program's own file is read through
// /proc/self/exe, whatever name it was matched by. Empty when no loaded
// module has that name.
std::string FindLoadedModuleFile(const char* moduleName);
