// The image as the target tests read it: the project's ELF reader under the names these
// tests use.
#pragma once

#include "sim/elf/elf_file.h"

namespace morvane::image {

using ElfImage = elf::ElfFile;
using Section = elf::Section;
using Segment = elf::Segment;
using Symbol = elf::Symbol;

} // namespace morvane::image
