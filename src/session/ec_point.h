// Whether an ECDSA public key's point is one OpenSSH accepts.
#pragma once

#include <string_view>

namespace session {

// `octets` is the point as the key blob holds it. OpenSSH accepts only the
// uncompressed form (0x04, x, y) of a point on the NIST curve of
// `curve_bits` (256, 384 or 521) that is not the point at infinity, whose
// coordinates are neither small nor above the group order less one, and that
// lies in the subgroup of that order.
bool valid_ec_public_point(int curve_bits, std::string_view octets);

}  // namespace session
