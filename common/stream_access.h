#pragma once
// Inside the file layer only (files.cpp, stream_io.cpp): a stream's fields, and
// how an operation gets its file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/fault.h"
#include "common/files.h"

namespace wq {

struct StreamAccess {
    static std::FILE*& fp(Stream& s) { return s.fp_; }
    static char*& line_buf(Stream& s) { return s.line_buf_; }
    static std::string& text_buf(Stream& s) { return s.text_buf_; }
    static std::size_t& line_cap(Stream& s) { return s.line_cap_; }
    static void text_override(Stream& s, bool text) { s.text_ = text; }
    static bool text(const Stream& s) { return s.text_; }
    static bool& ctrl_z(Stream& s) { return s.ctrl_z_; }
    static bool& error(Stream& s) { return s.error_; }
    static std::int64_t& written_back(Stream& s) { return s.written_back_; }
    static const bool& error(const Stream& s) { return s.error_; }
    static const bool& ctrl_z(const Stream& s) { return s.ctrl_z_; }
    static std::FILE* fp(const Stream& s) { return s.fp_; }
};

// The stream's file for one operation: none when the stream is closed, or when
// fault injection fails the operation, which marks the stream's error as a real
// failure would.
inline std::FILE* file_for(Stream& s, std::string_view operation) {
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp) return nullptr;
    if (fault_now(operation)) {
        StreamAccess::error(s) = true;
        return nullptr;
    }
    return fp;
}

}  // namespace wq
