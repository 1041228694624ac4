#pragma once

#include <string>

namespace velmor {

// Settings of CsvWriter. Plain record; the writer validates none of them.
struct CsvWriteConfig {
    char delimiter = ',';
    bool write_header = true;
    std::string line_terminator = "\n";  // written byte for byte, may be empty
    bool escape_formulas = false;        // prefix "'" to text cells that start like a formula
};

}  // namespace velmor
