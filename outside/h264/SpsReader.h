// Picture size from an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1).
#pragma once

#include <cstddef>
#include <cstdint>

// `data` holds the set behind a start code (00 00 01 or 00 00 00 01): the
// first start code followed by a NAL header of type 7 is read. Emulation-
// prevention bytes are removed before the set is parsed. False when no set
// is found or it cannot be read (truncated, unknown pic_order_cnt_type,
// values out of range); width and height are then unchanged.
bool ReadSpsPictureSize(const uint8_t* data, size_t length, int* width, int* height);

// The same for a set without start code, starting at its NAL header byte.
bool ReadSpsNalPictureSize(const uint8_t* nal, size_t length, int* width, int* height);
