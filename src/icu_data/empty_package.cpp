// An empty ICU data package, linked in place of the library's 31 MB one.
//
// The program uses ICU for root-locale lower-casing only. The case properties that needs
// are tables compiled into the common library itself; the data package holds what the
// program never opens (locale data, collation, conversion tables, break rules). The common
// library still refers to the package's entry point, so this defines it: a valid package
// header (format "CmnD" version 1, the layout of a package file) followed by a table of
// contents of no entries. A lookup in it finds nothing, as in a package without the item.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

namespace vorn::icu_data {

struct EmptyPackage {
  uint16_t header_size;  // bytes before the table of contents
  uint8_t magic1;
  uint8_t magic2;
  UDataInfo info;
  uint32_t entry_count;  // the table of contents: its number of entries, then none
};

}  // namespace vorn::icu_data

extern "C" {
extern const vorn::icu_data::EmptyPackage U_ICUDATA_ENTRY_POINT;
alignas(16) const vorn::icu_data::EmptyPackage U_ICUDATA_ENTRY_POINT = {
    static_cast<uint16_t>(offsetof(vorn::icu_data::EmptyPackage, entry_count)),
    0xda,
    0x27,
    {
        sizeof(UDataInfo),
        0,
        U_IS_BIG_ENDIAN,
        U_CHARSET_FAMILY,
        U_SIZEOF_UCHAR,
        0,
        {'C', 'm', 'n', 'D'},
        {1, 0, 0, 0},
        {0, 0, 0, 0},
    },
    0,
};
}
