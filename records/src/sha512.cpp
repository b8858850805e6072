/*
 * Computes SHA-512 digests, either in one call or over a message that arrives in pieces. Input
 * collects in a 128-byte block buffer; each full block is mixed into eight 64-bit state words, and
 * finishing pads the tail, appends the bit length and writes the state out big-endian. The block
 * buffer, its fill count, the running byte total and the state carry over between calls, so pieces
 * must arrive in message order. Finishing changes that shared state and does not reset it.
 */
#include <kestrune_types/sha512.h>

#include <bit>

namespace kestrune_types {

namespace {

// Round i of compress adds entry i, so the order matters as much as the values.
constexpr std::array<std::uint64_t, 80> round_constants = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

constexpr std::array<std::uint64_t, 8> initial_state = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

std::uint64_t load_big_endian(const std::uint8_t* bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}

void store_big_endian(std::uint64_t value, std::uint8_t* bytes)
{
    for (int i = 7; i >= 0; --i) {
        // The cast keeps the low 8 bits, so filling from the last byte backwards puts the most
        // significant byte first.
        bytes[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

}  // namespace

Sha512::Sha512() : m_state(initial_state) {}

void Sha512::compress(const std::uint8_t block[128])
{
    std::array<std::uint64_t, 80> w;
    for (int i = 0; i < 16; ++i) w[i] = load_big_endian(block + 8 * i);
    // Each later word depends only on words 2, 7, 15 and 16 places back, so one ascending pass
    // suffices; sums wrap modulo 2^64 by design.
    for (int i = 16; i < 80; ++i) {
        const std::uint64_t s0 = std::rotr(w[i - 15], 1) ^ std::rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
        const std::uint64_t s1 = std::rotr(w[i - 2], 19) ^ std::rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // These are copies: m_state must keep its old value until the rounds are added to it below.
    auto [a, b, c, d, e, f, g, h] = m_state;
    for (int i = 0; i < 80; ++i) {
        const std::uint64_t sum1 = std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41);
        const std::uint64_t choice = (e & f) ^ (~e & g);
        const std::uint64_t t1 = h + sum1 + choice + round_constants[i] + w[i];
        const std::uint64_t sum0 = std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39);
        const std::uint64_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint64_t t2 = sum0 + majority;
        // The shift runs from h down to a so that each variable is read before it is overwritten;
        // t1 and t2 already hold what they need from the old values.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint64_t, 8> rounds = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) m_state[i] += rounds[i];
}

void Sha512::update(std::span<const std::uint8_t> data)
{
    m_total_bytes += data.size();
    std::size_t offset = 0;
    if (m_block_used > 0) {
        while (offset < data.size() && m_block_used < m_block.size()) m_block[m_block_used++] = data[offset++];
        // The data ran out before the block filled, so nothing may be compressed yet.
        if (m_block_used < m_block.size()) return;
        compress(m_block.data());
        m_block_used = 0;
    }
    // Whole blocks are read straight from the caller's data. Fewer than 128 bytes remain for the
    // buffer, so it is never full between calls, and finish relies on that for its marker byte.
    for (; data.size() - offset >= m_block.size(); offset += m_block.size()) compress(data.data() + offset);
    while (offset < data.size()) m_block[m_block_used++] = data[offset++];
}

Sha512Digest Sha512::finish()
{
    const std::uint64_t bit_length = m_total_bytes * 8;
    m_block[m_block_used++] = 0x80;
    // The length field starts at byte 112. A 111-byte tail plus the marker fills exactly 112 bytes
    // and fits; a 112-byte tail makes 113, so this block is zero-filled and the length goes into
    // another.
    if (m_block_used > 112) {
        while (m_block_used < m_block.size()) m_block[m_block_used++] = 0;
        compress(m_block.data());
        m_block_used = 0;
    }
    while (m_block_used < 120) m_block[m_block_used++] = 0;
    // The length is a 128-bit number; its upper half is zero for the messages met here.
    store_big_endian(bit_length, m_block.data() + 120);
    compress(m_block.data());

    Sha512Digest digest;
    for (int i = 0; i < 8; ++i) store_big_endian(m_state[i], digest.data() + 8 * i);
    return digest;
}

Sha512Digest sha512(std::span<const std::uint8_t> data)
{
    Sha512 hash;
    hash.update(data);
    return hash.finish();
}

}  // namespace kestrune_types
