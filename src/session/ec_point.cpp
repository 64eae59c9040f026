// Whether an ECDSA public key's point is one OpenSSH accepts.
#include "session/ec_point.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

namespace session {
namespace {

// Decides whether an encoded ECDSA public point may be used. The entry function maps the curve
// size to an OpenSSL curve and turns away wrong sizes and forms cheaply, then check_point decodes
// the octets and tests the point's coordinates and order. Failed allocations and failed OpenSSL
// calls count as refusal, and Free releases the OpenSSL objects on each return path.
constexpr std::size_t kMaxPointBytes = 133;  // an uncompressed P-521 point

struct Free {
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

int curve_nid(int curve_bits) {
  switch (curve_bits) {
    case 256: return NID_X9_62_prime256v1;
    case 384: return NID_secp384r1;
    case 521: return NID_secp521r1;
    default: return NID_undef;
  }
}

bool check_point(int nid, std::string_view octets) {
  const Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(nid));
  const Owned<BN_CTX> ctx(BN_CTX_new());
  if (!group || !ctx) return false;
  const Owned<EC_POINT> point(EC_POINT_new(group.get())), multiple(EC_POINT_new(group.get()));
  const Owned<BIGNUM> order(BN_new()), x(BN_new()), y(BN_new()), order_less_one(BN_new());
  if (!point || !multiple || !order || !x || !y || !order_less_one) return false;
  // Decoding checks that the point lies on the curve.
  if (EC_POINT_oct2point(group.get(), point.get(), reinterpret_cast<const unsigned char*>(octets.data()), octets.size(),
                         ctx.get()) != 1)
    return false;
  if (EC_POINT_is_at_infinity(group.get(), point.get())) return false;
  if (EC_GROUP_get_order(group.get(), order.get(), ctx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), ctx.get()) != 1)
    return false;
  // Both coordinates need more bits than half the order's: on the 256-bit curve half is 128, so an
  // x of 128 bits is refused and one of 129 passes.
  const int half = BN_num_bits(order.get()) / 2;
  if (BN_num_bits(x.get()) <= half || BN_num_bits(y.get()) <= half) return false;
  // Multiplying a point by the group order gives infinity only if the point lies in the subgroup
  // of that order.
  if (EC_POINT_mul(group.get(), multiple.get(), nullptr, point.get(), order.get(), ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(group.get(), multiple.get()) != 1)
    return false;
  // The comparison is strict, so a coordinate equal to the order less one is refused too.
  if (!BN_sub(order_less_one.get(), order.get(), BN_value_one())) return false;
  return BN_cmp(x.get(), order_less_one.get()) < 0 && BN_cmp(y.get(), order_less_one.get()) < 0;
}

}  // namespace

bool valid_ec_public_point(int curve_bits, std::string_view octets) {
  const int nid = curve_nid(curve_bits);
  // The emptiness test must stay ahead of octets[0], which may not be read from an empty view.
  if (nid == NID_undef || octets.empty() || octets.size() > kMaxPointBytes || octets[0] != 0x04) return false;
  const bool valid = check_point(nid, octets);
  // What OpenSSL noted about a refused point is no concern of libssh's,
  // which reads the same thread's error queue.
  ERR_clear_error();
  return valid;
}

}  // namespace session
