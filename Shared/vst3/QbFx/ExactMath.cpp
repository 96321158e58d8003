/*
 * Computes exp and log over arrays of doubles, four lanes at a time with AVX2 and FMA where the
 * processor has them, and otherwise one value at a time with the C library. The public functions
 * at the end test useVector, which is fixed once at load by chooseVector. useVector is set only if
 * the processor has both features and agreesWithLibrary finds every sample result identical to the
 * library's. On the vector path, many feeds groups of four to expFour or logFour through the ExpOp
 * and LogOp adapters. pairsAt fetches the table rows they need. Each four-lane call returns a mask
 * of lanes that many then redoes with std::exp or std::log. Without an x86-64 GNU-compatible
 * build, useVector is false and the vector entry points are empty.
 */
#include "QbFx/ExactMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Each function holding vector code carries its own avx2/fma target attribute, so only those
// functions use the instructions, and useVector decides at run time whether they are reached.
#define QB_FX_EXACT_AVX2 1
#endif

// The arithmetic below is the C library's own (the table-driven exp and log with fused multiply-adds, as the GNU C
// library runs them on processors with FMA): the same constants, tables and order of operations, so each lane rounds
// exactly as the library does. This file is compiled without contraction of multiplies and adds, so only the fused
// operations written out are fused. A check when the program loads compares both functions with the library on values
// that reach every table entry; on any difference the library is called instead.

namespace qb::fx
{
namespace
{
#if QB_FX_EXACT_AVX2
// exp(x) = 2^(k/128) exp(r), x = k ln2/128 + r.
constexpr double EXP_INV_LN2_N = 0x1.71547652b82fep+7;      // 128 / ln 2
constexpr double EXP_NEG_LN2_HI_N = -0x1.62e42fefa0000p-8;  // -ln 2 / 128, leading bits
constexpr double EXP_NEG_LN2_LO_N = -0x1.cf79abc9e3b3ap-47; // ... and the rest
// Adding 1.5 * 2^52 to x * 128/ln 2 rounds the product to an integer k held in the low mantissa
// bits, negative k included as two's complement under bit 51. Subtracting it again gives k as a
// double.
constexpr double EXP_SHIFT = 0x1.8p52;                      // rounds to an integer and keeps it in the low bits
constexpr double EXP_C2 = 0x1.ffffffffffdbdp-2;
constexpr double EXP_C3 = 0x1.555555555543cp-3;
constexpr double EXP_C4 = 0x1.55555cf172b91p-5;
constexpr double EXP_C5 = 0x1.1111167a4d017p-7;

// log(x) = log1p(z/c - 1) + log(c) + k ln 2, x = 2^k z, c the centre of z's subinterval.
constexpr double LOG_LN2_HI = 0x1.62e42fefa3800p-1;
constexpr double LOG_LN2_LO = 0x1.ef35793c76730p-45;
constexpr double LOG_A0 = -0x1.0000000000001p-1;
constexpr double LOG_A1 = 0x1.555555551305bp-2;
constexpr double LOG_A2 = -0x1.fffffffeb4590p-3;
constexpr double LOG_A3 = 0x1.999b324f10111p-3;
constexpr double LOG_A4 = -0x1.55575e506c89fp-3;
// Subtracted from the bits of x in log. The arithmetic shift of the result by 52 is k, and its
// seven bits from bit 45 up pick the table subinterval.
constexpr std::int64_t LOG_OFF = 0x3fe6000000000000;
// Inputs within [1 - 2^-4, 1 + 0x1.09p-4) take another way through the library; they are handed to it.
constexpr std::int64_t LOG_NEAR_ONE_LO = 0x3fee000000000000;
// Both bounds are inclusive bit patterns. For positive doubles the order of the bits is the
// numeric order, so the test is a plain signed integer compare.
constexpr std::int64_t LOG_NEAR_ONE_HI = 0x3ff308ffffffffff;

// exp: for i = 0..127, the tail of 2^(i/128) (bits of a double) and the bits of its head less i << 45.
alignas(64) const std::uint64_t EXP_TAB[256] = {
    0x0000000000000000, 0x3ff0000000000000, 0x3c9b3b4f1a88bf6e, 0x3feff63da9fb3335, 0xbc7160139cd8dc5d,
    0x3fefec9a3e778061, 0xbc905e7a108766d1, 0x3fefe315e86e7f85, 0x3c8cd2523567f613, 0x3fefd9b0d3158574,
    0xbc8bce8023f98efa, 0x3fefd06b29ddf6de, 0x3c60f74e61e6c861, 0x3fefc74518759bc8, 0x3c90a3e45b33d399,
    0x3fefbe3ecac6f383, 0x3c979aa65d837b6d, 0x3fefb5586cf9890f, 0x3c8eb51a92fdeffc, 0x3fefac922b7247f7,
    0x3c3ebe3d702f9cd1, 0x3fefa3ec32d3d1a2, 0xbc6a033489906e0b, 0x3fef9b66affed31b, 0xbc9556522a2fbd0e,
    0x3fef9301d0125b51, 0xbc5080ef8c4eea55, 0x3fef8abdc06c31cc, 0xbc91c923b9d5f416, 0x3fef829aaea92de0,
    0x3c80d3e3e95c55af, 0x3fef7a98c8a58e51, 0xbc801b15eaa59348, 0x3fef72b83c7d517b, 0xbc8f1ff055de323d,
    0x3fef6af9388c8dea, 0x3c8b898c3f1353bf, 0x3fef635beb6fcb75, 0xbc96d99c7611eb26, 0x3fef5be084045cd4,
    0x3c9aecf73e3a2f60, 0x3fef54873168b9aa, 0xbc8fe782cb86389d, 0x3fef4d5022fcd91d, 0x3c8a6f4144a6c38d,
    0x3fef463b88628cd6, 0x3c807a05b0e4047d, 0x3fef3f49917ddc96, 0x3c968efde3a8a894, 0x3fef387a6e756238,
    0x3c875e18f274487d, 0x3fef31ce4fb2a63f, 0x3c80472b981fe7f2, 0x3fef2b4565e27cdd, 0xbc96b87b3f71085e,
    0x3fef24dfe1f56381, 0x3c82f7e16d09ab31, 0x3fef1e9df51fdee1, 0xbc3d219b1a6fbffa, 0x3fef187fd0dad990,
    0x3c8b3782720c0ab4, 0x3fef1285a6e4030b, 0x3c6e149289cecb8f, 0x3fef0cafa93e2f56, 0x3c834d754db0abb6,
    0x3fef06fe0a31b715, 0x3c864201e2ac744c, 0x3fef0170fc4cd831, 0x3c8fdd395dd3f84a, 0x3feefc08b26416ff,
    0xbc86a3803b8e5b04, 0x3feef6c55f929ff1, 0xbc924aedcc4b5068, 0x3feef1a7373aa9cb, 0xbc9907f81b512d8e,
    0x3feeecae6d05d866, 0xbc71d1e83e9436d2, 0x3feee7db34e59ff7, 0xbc991919b3ce1b15, 0x3feee32dc313a8e5,
    0x3c859f48a72a4c6d, 0x3feedea64c123422, 0xbc9312607a28698a, 0x3feeda4504ac801c, 0xbc58a78f4817895b,
    0x3feed60a21f72e2a, 0xbc7c2c9b67499a1b, 0x3feed1f5d950a897, 0x3c4363ed60c2ac11, 0x3feece086061892d,
    0x3c9666093b0664ef, 0x3feeca41ed1d0057, 0x3c6ecce1daa10379, 0x3feec6a2b5c13cd0, 0x3c93ff8e3f0f1230,
    0x3feec32af0d7d3de, 0x3c7690cebb7aafb0, 0x3feebfdad5362a27, 0x3c931dbdeb54e077, 0x3feebcb299fddd0d,
    0xbc8f94340071a38e, 0x3feeb9b2769d2ca7, 0xbc87deccdc93a349, 0x3feeb6daa2cf6642, 0xbc78dec6bd0f385f,
    0x3feeb42b569d4f82, 0xbc861246ec7b5cf6, 0x3feeb1a4ca5d920f, 0x3c93350518fdd78e, 0x3feeaf4736b527da,
    0x3c7b98b72f8a9b05, 0x3feead12d497c7fd, 0x3c9063e1e21c5409, 0x3feeab07dd485429, 0x3c34c7855019c6ea,
    0x3feea9268a5946b7, 0x3c9432e62b64c035, 0x3feea76f15ad2148, 0xbc8ce44a6199769f, 0x3feea5e1b976dc09,
    0xbc8c33c53bef4da8, 0x3feea47eb03a5585, 0xbc845378892be9ae, 0x3feea34634ccc320, 0xbc93cedd78565858,
    0x3feea23882552225, 0x3c5710aa807e1964, 0x3feea155d44ca973, 0xbc93b3efbf5e2228, 0x3feea09e667f3bcd,
    0xbc6a12ad8734b982, 0x3feea012750bdabf, 0xbc6367efb86da9ee, 0x3fee9fb23c651a2f, 0xbc80dc3d54e08851,
    0x3fee9f7df9519484, 0xbc781f647e5a3ecf, 0x3fee9f75e8ec5f74, 0xbc86ee4ac08b7db0, 0x3fee9f9a48a58174,
    0xbc8619321e55e68a, 0x3fee9feb564267c9, 0x3c909ccb5e09d4d3, 0x3feea0694fde5d3f, 0xbc7b32dcb94da51d,
    0x3feea11473eb0187, 0x3c94ecfd5467c06b, 0x3feea1ed0130c132, 0x3c65ebe1abd66c55, 0x3feea2f336cf4e62,
    0xbc88a1c52fb3cf42, 0x3feea427543e1a12, 0xbc9369b6f13b3734, 0x3feea589994cce13, 0xbc805e843a19ff1e,
    0x3feea71a4623c7ad, 0xbc94d450d872576e, 0x3feea8d99b4492ed, 0x3c90ad675b0e8a00, 0x3feeaac7d98a6699,
    0x3c8db72fc1f0eab4, 0x3feeace5422aa0db, 0xbc65b6609cc5e7ff, 0x3feeaf3216b5448c, 0x3c7bf68359f35f44,
    0x3feeb1ae99157736, 0xbc93091fa71e3d83, 0x3feeb45b0b91ffc6, 0xbc5da9b88b6c1e29, 0x3feeb737b0cdc5e5,
    0xbc6c23f97c90b959, 0x3feeba44cbc8520f, 0xbc92434322f4f9aa, 0x3feebd829fde4e50, 0xbc85ca6cd7668e4b,
    0x3feec0f170ca07ba, 0x3c71affc2b91ce27, 0x3feec49182a3f090, 0x3c6dd235e10a73bb, 0x3feec86319e32323,
    0xbc87c50422622263, 0x3feecc667b5de565, 0x3c8b1c86e3e231d5, 0x3feed09bec4a2d33, 0xbc91bbd1d3bcbb15,
    0x3feed503b23e255d, 0x3c90cc319cee31d2, 0x3feed99e1330b358, 0x3c8469846e735ab3, 0x3feede6b5579fdbf,
    0xbc82dfcd978e9db4, 0x3feee36bbfd3f37a, 0x3c8c1a7792cb3387, 0x3feee89f995ad3ad, 0xbc907b8f4ad1d9fa,
    0x3feeee07298db666, 0xbc55c3d956dcaeba, 0x3feef3a2b84f15fb, 0xbc90a40e3da6f640, 0x3feef9728de5593a,
    0xbc68d6f438ad9334, 0x3feeff76f2fb5e47, 0xbc91eee26b588a35, 0x3fef05b030a1064a, 0x3c74ffd70a5fddcd,
    0x3fef0c1e904bc1d2, 0xbc91bdfbfa9298ac, 0x3fef12c25bd71e09, 0x3c736eae30af0cb3, 0x3fef199bdd85529c,
    0x3c8ee3325c9ffd94, 0x3fef20ab5fffd07a, 0x3c84e08fd10959ac, 0x3fef27f12e57d14b, 0x3c63cdaf384e1a67,
    0x3fef2f6d9406e7b5, 0x3c676b2c6c921968, 0x3fef3720dcef9069, 0xbc808a1883ccb5d2, 0x3fef3f0b555dc3fa,
    0xbc8fad5d3ffffa6f, 0x3fef472d4a07897c, 0xbc900dae3875a949, 0x3fef4f87080d89f2, 0x3c74a385a63d07a7,
    0x3fef5818dcfba487, 0xbc82919e2040220f, 0x3fef60e316c98398, 0x3c8e5a50d5c192ac, 0x3fef69e603db3285,
    0x3c843a59ac016b4b, 0x3fef7321f301b460, 0xbc82d52107b43e1f, 0x3fef7c97337b9b5f, 0xbc892ab93b470dc9,
    0x3fef864614f5a129, 0x3c74b604603a88d3, 0x3fef902ee78b3ff6, 0x3c83c5ec519d7271, 0x3fef9a51fbc74c83,
    0xbc8ff7128fd391f0, 0x3fefa4afa2a490da, 0xbc8dae98e223747d, 0x3fefaf482d8e67f1, 0x3c8ec3bc41aa2008,
    0x3fefba1bee615a27, 0x3c842b94c3a9eb32, 0x3fefc52b376bba97, 0x3c8a64a931d185ee, 0x3fefd0765b6e4540,
    0xbc8e37bae43be3ed, 0x3fefdbfdad9cbe14, 0x3c77893b4d91cd9d, 0x3fefe7c1819e90d8, 0x3c5305c14160cc89,
    0x3feff3c22b8f71f1,
};

// log: for i = 0..127, 1/c and log(c) (bits of doubles) of the i-th subinterval's centre c.
alignas(64) const std::uint64_t LOG_TAB[256] = {
    0x3ff734f0c3e0de9f, 0xbfd7cc7f79e69000, 0x3ff713786a2ce91f, 0xbfd76feec20d0000, 0x3ff6f26008fab5a0,
    0xbfd713e31351e000, 0x3ff6d1a61f138c7d, 0xbfd6b85b38287800, 0x3ff6b1490bc5b4d1, 0xbfd65d5590807800,
    0x3ff69147332f0cba, 0xbfd602d076180000, 0x3ff6719f18224223, 0xbfd5a8ca86909000, 0x3ff6524f99a51ed9,
    0xbfd54f4356035000, 0x3ff63356aa8f24c4, 0xbfd4f637c36b4000, 0x3ff614b36b9ddc14, 0xbfd49da7fda85000,
    0x3ff5f66452c65c4c, 0xbfd445923989a800, 0x3ff5d867b5912c4f, 0xbfd3edf439b0b800, 0x3ff5babccb5b90de,
    0xbfd396ce448f7000, 0x3ff59d61f2d91a78, 0xbfd3401e17bda000, 0x3ff5805612465687, 0xbfd2e9e2ef468000,
    0x3ff56397cee76bd3, 0xbfd2941b3830e000, 0x3ff54725e2a77f93, 0xbfd23ec58cda8800, 0x3ff52aff42064583,
    0xbfd1e9e129279000, 0x3ff50f22dbb2bddf, 0xbfd1956d2b48f800, 0x3ff4f38f4734ded7, 0xbfd141679ab9f800,
    0x3ff4d843cfde2840, 0xbfd0edd094ef9800, 0x3ff4bd3ec078a3c8, 0xbfd09aa518db1000, 0x3ff4a27fc3e0258a,
    0xbfd047e65263b800, 0x3ff4880524d48434, 0xbfcfeb224586f000, 0x3ff46dce1b192d0b, 0xbfcf474a7517b000,
    0x3ff453d9d3391854, 0xbfcea4443d103000, 0x3ff43a2744b4845a, 0xbfce020d44e9b000, 0x3ff420b54115f8fb,
    0xbfcd60a22977f000, 0x3ff40782da3ef4b1, 0xbfccc00104959000, 0x3ff3ee8f5d57fe8f, 0xbfcc202956891000,
    0x3ff3d5d9a00b4ce9, 0xbfcb81178d811000, 0x3ff3bd60c010c12b, 0xbfcae2c9ccd3d000, 0x3ff3a5242b75dab8,
    0xbfca45402e129000, 0x3ff38d22cd9fd002, 0xbfc9a877681df000, 0x3ff3755bc5847a1c, 0xbfc90c6d69483000,
    0x3ff35dce49ad36e2, 0xbfc87120a645c000, 0x3ff34679984dd440, 0xbfc7d68fb4143000, 0x3ff32f5cceffcb24,
    0xbfc73cb83c627000, 0x3ff3187775a10d49, 0xbfc6a39a9b376000, 0x3ff301c8373e3990, 0xbfc60b3154b7a000,
    0x3ff2eb4ebb95f841, 0xbfc5737d76243000, 0x3ff2d50a0219a9d1, 0xbfc4dc7b8fc23000, 0x3ff2bef9a8b7fd2a,
    0xbfc4462c51d20000, 0x3ff2a91c7a0c1bab, 0xbfc3b08abc830000, 0x3ff293726014b530, 0xbfc31b996b490000,
    0x3ff27dfa5757a1f5, 0xbfc2875490a44000, 0x3ff268b39b1d3bbf, 0xbfc1f3b9f879a000, 0x3ff2539d838ff5bd,
    0xbfc160c8252ca000, 0x3ff23eb7aac9083b, 0xbfc0ce7f57f72000, 0x3ff22a012ba940b6, 0xbfc03cdc49fea000,
    0x3ff2157996cc4132, 0xbfbf57bdbc4b8000, 0x3ff201201dd2fc9b, 0xbfbe370896404000, 0x3ff1ecf4494d480b,
    0xbfbd17983ef94000, 0x3ff1d8f5528f6569, 0xbfbbf9674ed8a000, 0x3ff1c52311577e7c, 0xbfbadc79202f6000,
    0x3ff1b17c74cb26e9, 0xbfb9c0c3e7288000, 0x3ff19e010c2c1ab6, 0xbfb8a646b372c000, 0x3ff18ab07bb670bd,
    0xbfb78d01b3ac0000, 0x3ff1778a25efbcb6, 0xbfb674f145380000, 0x3ff1648d354c31da, 0xbfb55e0e6d878000,
    0x3ff151b990275fdd, 0xbfb4485cdea1e000, 0x3ff13f0ea432d24c, 0xbfb333d94d6aa000, 0x3ff12c8b7210f9da,
    0xbfb22079f8c56000, 0x3ff11a3028ecb531, 0xbfb10e4698622000, 0x3ff107fbda8434af, 0xbfaffa6c6ad20000,
    0x3ff0f5ee0f4e6bb3, 0xbfadda8d4a774000, 0x3ff0e4065d2a9fce, 0xbfabbcece4850000, 0x3ff0d244632ca521,
    0xbfa9a1894012c000, 0x3ff0c0a77ce2981a, 0xbfa788583302c000, 0x3ff0af2f83c636d1, 0xbfa5715e67d68000,
    0x3ff09ddb98a01339, 0xbfa35c8a49658000, 0x3ff08cabaf52e7df, 0xbfa149e364154000, 0x3ff07b9f2f4e28fb,
    0xbf9e72c082eb8000, 0x3ff06ab58c358f19, 0xbf9a55f152528000, 0x3ff059eea5ecf92c, 0xbf963d62cf818000,
    0x3ff04949cdd12c90, 0xbf9228fb8caa0000, 0x3ff038c6c6f0ada9, 0xbf8c317b20f90000, 0x3ff02865137932a9,
    0xbf8419355daa0000, 0x3ff0182427ea7348, 0xbf781203c2ec0000, 0x3ff008040614b195, 0xbf60040979240000,
    0x3fefe01ff726fa1a, 0x3f6feff384900000, 0x3fefa11cc261ea74, 0x3f87dc41353d0000, 0x3fef6310b081992e,
    0x3f93cea3c4c28000, 0x3fef25f63ceeadcd, 0x3f9b9fc114890000, 0x3feee9c8039113e7, 0x3fa1b0d8ce110000,
    0x3feeae8078cbb1ab, 0x3fa58a5bd001c000, 0x3fee741aa29d0c9b, 0x3fa95c8340d88000, 0x3fee3a91830a99b5,
    0x3fad276aef578000, 0x3fee01e009609a56, 0x3fb07598e598c000, 0x3fedca01e577bb98, 0x3fb253f5e30d2000,
    0x3fed92f20b7c9103, 0x3fb42edd8b380000, 0x3fed5cac66fb5cce, 0x3fb606598757c000, 0x3fed272caa5ede9d,
    0x3fb7da76356a0000, 0x3fecf26e3e6b2ccd, 0x3fb9ab434e1c6000, 0x3fecbe6da2a77902, 0x3fbb78c7bb0d6000,
    0x3fec8b266d37086d, 0x3fbd431332e72000, 0x3fec5894bd5d5804, 0x3fbf0a3171de6000, 0x3fec26b533bb9f8c,
    0x3fc067152b914000, 0x3febf583eeece73f, 0x3fc147858292b000, 0x3febc4fd75db96c1, 0x3fc2266ecdca3000,
    0x3feb951e0c864a28, 0x3fc303d7a6c55000, 0x3feb65e2c5ef3e2c, 0x3fc3dfc33c331000, 0x3feb374867c9888b,
    0x3fc4ba366b7a8000, 0x3feb094b211d304a, 0x3fc5933928d1f000, 0x3feadbe885f2ef7e, 0x3fc66acd2418f000,
    0x3feaaf1d31603da2, 0x3fc740f8ec669000, 0x3fea82e63fd358a7, 0x3fc815c0f51af000, 0x3fea5740ef09738b,
    0x3fc8e92954f68000, 0x3fea2c2a90ab4b27, 0x3fc9bb3602f84000, 0x3fea01a01393f2d1, 0x3fca8bed1c2c0000,
    0x3fe9d79f24db3c1b, 0x3fcb5b515c01d000, 0x3fe9ae2505c7b190, 0x3fcc2967ccbcc000, 0x3fe9852ef297ce2f,
    0x3fccf635d5486000, 0x3fe95cbaeea44b75, 0x3fcdc1bd3446c000, 0x3fe934c69de74838, 0x3fce8c01b8cfe000,
    0x3fe90d4f2f6752e6, 0x3fcf5509c0179000, 0x3fe8e6528effd79d, 0x3fd00e6c121fb800, 0x3fe8bfce9fcc007c,
    0x3fd071b80e93d000, 0x3fe899c0dabec30e, 0x3fd0d46b9e867000, 0x3fe87427aa2317fb, 0x3fd13687334bd000,
    0x3fe84f00acb39a08, 0x3fd1980d67234800, 0x3fe82a49e8653e55, 0x3fd1f8ffe0cc8000, 0x3fe8060195f40260,
    0x3fd2595fd7636800, 0x3fe7e22563e0a329, 0x3fd2b9300914a800, 0x3fe7beb377dcb5ad, 0x3fd3187210436000,
    0x3fe79baa679725c2, 0x3fd377266dec1800, 0x3fe77907f2170657, 0x3fd3d54ffbaf3000, 0x3fe756cadbd6130c,
    0x3fd432eee32fe000,
};

// The table entries (pairs of doubles) that the low seven bits of each lane of `at` choose: first and second members.
// Four plain loads (gathers are slow on many processors).
__attribute__((target("avx2,fma"), always_inline)) inline void pairsAt(const std::uint64_t* table, __m256i at,
                                                                       __m256d& first, __m256d& second) noexcept
{
    // The lane indices go through memory because each table row is fetched by its own 16-byte
    // load. The tables are 64-byte aligned and each row starts at an even double, so every load is
    // aligned.
    alignas(32) std::uint64_t lane[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), at);
    const auto* t = reinterpret_cast<const double*>(table);
    const __m128d p0 = _mm_load_pd(t + 2 * (lane[0] & 127));
    const __m128d p1 = _mm_load_pd(t + 2 * (lane[1] & 127));
    const __m128d p2 = _mm_load_pd(t + 2 * (lane[2] & 127));
    const __m128d p3 = _mm_load_pd(t + 2 * (lane[3] & 127));
    const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(p0), p2, 1); // first0 second0 first2 second2
    const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(p1), p3, 1); // first1 second1 first3 second3
    // unpacklo takes the first double of each 128-bit half of a and b, giving first0 first1 first2
    // first3 in lane order; unpackhi gives the seconds the same way.
    first = _mm256_unpacklo_pd(a, b);
    second = _mm256_unpackhi_pd(a, b);
}

// Returns exp of each lane and sets bit j of special for each lane j whose result the callers must
// replace with the library's. The values returned in those lanes are never kept.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d expFour(__m256d x, int& special) noexcept
{
    const __m256i bits = _mm256_castpd_si256(x);
    // Exponent field above 0x407 (|x| from 512 up, infinities, not-a-number): the library. Below 0x3c9 (|x| under
    // 2^-54, zero among them) the result is 1 + x.
    const __m256i top = _mm256_sub_epi64(_mm256_and_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x7ff)),
                                         _mm256_set1_epi64x(0x3c9));
    // top is the exponent field less 0x3c9, so top > 0x3e means a field above 0x407. A field below
    // 0x3c9 makes top negative, and the signed compare marks that lane tiny instead of special.
    special = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(top, _mm256_set1_epi64x(0x3e))));
    // tiny is an all-ones lane mask that the final blend uses to pick 1 + x.
    const __m256d tiny = _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_setzero_si256(), top));

    const __m256d shift = _mm256_set1_pd(EXP_SHIFT);
    // One fused step forms x * 128/ln 2 + shift, so k comes from a single rounding. For x = 1, the
    // product is about 184.66 and k = 185.
    __m256d kd = _mm256_fmadd_pd(x, _mm256_set1_pd(EXP_INV_LN2_N), shift);
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, shift);
    // r = x - k ln2/128 is taken in two fused steps, the leading part first, which keeps r
    // accurate while k ln2/128 nearly cancels x. For x = 1, k = 185 gives r ≈ -0.00181.
    __m256d r = _mm256_fmadd_pd(kd, _mm256_set1_pd(EXP_NEG_LN2_HI_N), x);
    r = _mm256_fmadd_pd(kd, _mm256_set1_pd(EXP_NEG_LN2_LO_N), r);
    // Shifted left by 45, the shift's own bits fall off the top. k's low seven bits land at bits
    // 45..51 and the rest land in the exponent field. The table head was stored less i << 45, so
    // adding these bits back gives 2^(i/128) times 2^floor(k/128). For k = 185: index 57 and one
    // added to the exponent.
    const __m256i top45 = _mm256_slli_epi64(ki, 45);
    __m256d tail, head;
    // ki's low seven bits pick the row: the tail and head of 2^(i/128).
    pairsAt(EXP_TAB, ki, tail, head);
    const __m256i sbits = _mm256_add_epi64(_mm256_castpd_si256(head), top45);

    // These pieces give tmp = tail + r + r^2 (C2 + C3 r) + r^4 (C4 + C5 r), grouped and fused
    // exactly as expOne groups them, so each lane rounds the same way.
    const __m256d p23 = _mm256_fmadd_pd(r, _mm256_set1_pd(EXP_C3), _mm256_set1_pd(EXP_C2));
    const __m256d tr = _mm256_add_pd(r, tail);
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d p45 = _mm256_fmadd_pd(r, _mm256_set1_pd(EXP_C5), _mm256_set1_pd(EXP_C4));
    const __m256d a = _mm256_fmadd_pd(p23, r2, tr);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d tmp = _mm256_fmadd_pd(r4, p45, a);
    const __m256d scale = _mm256_castsi256_pd(sbits);
    // scale + scale * tmp with one rounding is the result. For x = 1: 2 * 2^(57/128) *
    // exp(-0.00181) ≈ 2.718. Tiny lanes take 1 + x instead, as expOne does.
    return _mm256_blendv_pd(_mm256_fmadd_pd(scale, tmp, scale), _mm256_add_pd(_mm256_set1_pd(1.0), x), tiny);
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256d logFour(__m256d x, int& special) noexcept
{
    const __m256i ix = _mm256_castpd_si256(x);
    // Near 1, and below the smallest normal number, negative, infinite or not-a-number (top 16 bits outside
    // [0x0010, 0x7fef]): the library.
    const __m256i near = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(LOG_NEAR_ONE_LO), ix),
                                             _mm256_cmpgt_epi64(_mm256_set1_epi64x(LOG_NEAR_ONE_HI + 1), ix));
    const __m256i top = _mm256_sub_epi64(_mm256_srli_epi64(ix, 48), _mm256_set1_epi64x(0x10));
    const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi64(top, _mm256_set1_epi64x(0x7fdf)),
                                        _mm256_cmpgt_epi64(_mm256_setzero_si256(), top));
    // near is ~(LO > ix) & (HI + 1 > ix), that is LO <= ix <= HI as signed integers. out catches
    // top 16 bits outside [0x0010, 0x7fef]; this covers every negative input, whose top bits start
    // at 0x8000, and zero and subnormals, which make top negative.
    special = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(near, out)));

    // tmp's arithmetic shift by 52 is k and its bits 45..51 are the subinterval. Subtracting tmp's
    // top twelve bits from ix divides x by 2^k, leaving z with x = 2^k z.
    const __m256i tmp = _mm256_sub_epi64(ix, _mm256_set1_epi64x(LOG_OFF));
    const __m256i iz =
        _mm256_sub_epi64(ix, _mm256_and_si256(tmp, _mm256_set1_epi64x(static_cast<long long>(0xfff0000000000000ULL))));
    // k = tmp >> 52 (arithmetic): the high half of each lane shifted by 20, as 32-bit integers, made exact doubles.
    const __m256i hi = _mm256_srai_epi32(tmp, 20);
    // The high halves are the odd 32-bit elements. Indices 1, 3, 5, 7 move them into the low 128
    // bits in lane order, and cvtepi32_pd makes exact doubles of them.
    const __m128i k =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(hi, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7)));
    const __m256d kd = _mm256_cvtepi32_pd(k);
    __m256d invc, logc;
    // Bits 45 and up of tmp, masked to seven bits inside pairsAt, pick invc = 1/c and logc = log
    // c.
    pairsAt(LOG_TAB, _mm256_srli_epi64(tmp, 45), invc, logc);
    const __m256d z = _mm256_castsi256_pd(iz);

    // w = k ln2hi + log c. r = z/c - 1 is formed as one fused z * invc - 1, so it avoids both a
    // division and a separate rounding of the product.
    const __m256d w = _mm256_fmadd_pd(kd, _mm256_set1_pd(LOG_LN2_HI), logc);
    const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(-1.0));
    const __m256d p12 = _mm256_fmadd_pd(r, _mm256_set1_pd(LOG_A2), _mm256_set1_pd(LOG_A1));
    // hi = r + w rounded. lo = (w - hi) + r recovers what that addition lost, and then takes in k
    // times the low part of ln 2.
    const __m256d hiSum = _mm256_add_pd(r, w);
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d lo = _mm256_add_pd(_mm256_sub_pd(w, hiSum), r);
    lo = _mm256_fmadd_pd(kd, _mm256_set1_pd(LOG_LN2_LO), lo);
    const __m256d r3 = _mm256_mul_pd(r, r2);
    const __m256d p34 = _mm256_fmadd_pd(r, _mm256_set1_pd(LOG_A4), _mm256_set1_pd(LOG_A3));
    const __m256d q = _mm256_fmadd_pd(r2, _mm256_set1_pd(LOG_A0), lo);
    const __m256d p = _mm256_fmadd_pd(p34, r2, p12);
    // The small terms lo + A0 r^2 + r^3 (A1 + A2 r + r^2 (A3 + A4 r)) are summed first and hi is
    // added last, the order logOne uses.
    const __m256d y = _mm256_fmadd_pd(r3, p, q);
    return _mm256_add_pd(y, hiSum);
}

// y[i] = one(x[i] / divisor) (without the division when DIVIDE is false) for i < n, four at a time; lanes the
// vector code leaves to the library (and the last few) are handed to it.
template <bool DIVIDE, typename Op>
__attribute__((target("avx2,fma"))) void many(const double* x, double* y, int n, double divisor) noexcept
{
    const __m256d d = _mm256_set1_pd(divisor);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        int special = 0;
        __m256d in = _mm256_loadu_pd(x + i);
        // The division is an IEEE vector division, so it rounds as x[i] / divisor does on one
        // value. A zero divisor or an overflowing quotient gives infinities or not-a-number, which
        // both four-lane functions flag for the library.
        if constexpr (DIVIDE) in = _mm256_div_pd(in, d);
        // The whole group is stored first and only flagged lanes are overwritten afterwards.
        _mm256_storeu_pd(y + i, Op::four(in, special));
        if (special != 0)
        {
            // x may be y: the inputs are taken from the register.
            alignas(32) double keep[4];
            // keep holds the values after division, so Op::one gets the same argument the vector
            // lanes got.
            _mm256_store_pd(keep, in);
            for (int j = 0; j < 4; ++j)
                if ((special >> j) & 1) y[i + j] = Op::one(keep[j]);
        }
    }
    if (i < n)
    {
        // The last 1 to 3 values run through one padded vector. PAD is an input that neither
        // four-lane function flags (1.0 for exp, 2.0 for log), so the padding lanes never reach
        // the library.
        alignas(32) double in[4] = {Op::PAD, Op::PAD, Op::PAD, Op::PAD};
        alignas(32) double res[4];
        const int rest = n - i; // 1 to 3
        for (int j = 0; j < rest && j < 4; ++j) in[j] = DIVIDE ? x[i + j] / divisor : x[i + j];
        int special = 0;
        _mm256_store_pd(res, Op::four(_mm256_load_pd(in), special));
        // Only the first rest results are written, so nothing at or beyond y[n] is touched.
        for (int j = 0; j < rest && j < 4; ++j) y[i + j] = ((special >> j) & 1) ? Op::one(in[j]) : res[j];
    }
}

// Adapters that let many run either function: four is the vector path with its special mask, and
// one is the library call for a single value.
struct ExpOp
{
    static constexpr double PAD = 1.0;
    __attribute__((target("avx2,fma"), always_inline)) static __m256d four(__m256d x, int& special) noexcept
    {
        return expFour(x, special);
    }
    static double one(double v) noexcept { return std::exp(v); }
};

struct LogOp
{
    static constexpr double PAD = 2.0;
    __attribute__((target("avx2,fma"), always_inline)) static __m256d four(__m256d x, int& special) noexcept
    {
        return logFour(x, special);
    }
    static double one(double v) noexcept { return std::log(v); }
};

// Entry points of the vector path. They are reached from the dispatchers at the end of the file
// and from the load-time check.
__attribute__((target("avx2,fma"))) void expVector(const double* x, double* y, int n) noexcept
{
    many<false, ExpOp>(x, y, n, 1.0);
}

__attribute__((target("avx2,fma"))) void expVector(const double* x, double* y, int n, double divisor) noexcept
{
    many<true, ExpOp>(x, y, n, divisor);
}

// exp(x / divisor) of pairs; four pairs whose two values are the same each take one vector of exponentials.
__attribute__((target("avx2,fma"))) void expPairsVector(const double* x, double* y, int pairs, double divisor) noexcept
{
    const __m256d d = _mm256_set1_pd(divisor);
    int p = 0;
    for (; p + 4 <= pairs; p += 4)
    {
        const __m256d a = _mm256_loadu_pd(x + 2 * p);     // left and right of pairs 0 and 1
        const __m256d b = _mm256_loadu_pd(x + 2 * p + 4); // of pairs 2 and 3
        // permute_pd with 5 swaps the two doubles in each 128-bit half, so each lane is compared
        // with its pair partner. The ordered compare is false for not-a-number, which sends such
        // groups down the general path.
        const __m256d sameA = _mm256_cmp_pd(a, _mm256_permute_pd(a, 5), _CMP_EQ_OQ);
        const __m256d sameB = _mm256_cmp_pd(b, _mm256_permute_pd(b, 5), _CMP_EQ_OQ);
        // All four pairs must be equal for the shortcut. Otherwise the eight values go one lane
        // each through many, which gives the same results for any pairs that were equal.
        if (_mm256_movemask_pd(_mm256_and_pd(sameA, sameB)) == 15)
        {
            // Equal values (or zeros of either sign) have the same exponential.
            const __m256d in = _mm256_div_pd(_mm256_unpacklo_pd(a, b), d); // pairs 0, 2, 1, 3
            int special = 0;
            const __m256d e = ExpOp::four(in, special);
            // e holds the exponentials for pairs 0, 2, 1, 3. Duplicating the first and second
            // double of each 128-bit half restores pair order as p0 p0 p1 p1 and p2 p2 p3 p3.
            __m256d lo = _mm256_unpacklo_pd(e, e); // pairs 0 and 1, each value twice
            __m256d hi = _mm256_unpackhi_pd(e, e); // pairs 2 and 3
            // Flagged lanes are recomputed by the library into got, and the duplication is redone
            // from the corrected vector.
            if (special != 0)
            {
                alignas(32) double keep[4], got[4];
                _mm256_store_pd(keep, in);
                _mm256_store_pd(got, e);
                for (int j = 0; j < 4; ++j)
                    if ((special >> j) & 1) got[j] = ExpOp::one(keep[j]);
                const __m256d fixed = _mm256_load_pd(got);
                lo = _mm256_unpacklo_pd(fixed, fixed);
                hi = _mm256_unpackhi_pd(fixed, fixed);
            }
            _mm256_storeu_pd(y + 2 * p, lo);
            _mm256_storeu_pd(y + 2 * p + 4, hi);
        }
        else
            many<true, ExpOp>(x + 2 * p, y + 2 * p, 8, divisor);
    }
    // The pairs left after the last group of four, as two values each. With none left, n is 0 and
    // many does nothing.
    many<true, ExpOp>(x + 2 * p, y + 2 * p, 2 * (pairs - p), divisor);
}

__attribute__((target("avx2,fma"))) void logVector(const double* x, double* y, int n) noexcept
{
    many<false, LogOp>(x, y, n, 1.0);
}

// Groups of four whose keys all lie below the floor are passed over.
__attribute__((target("avx2,fma"))) void logWhereVector(const double* x, double* y, int n, const double* key,
                                                        double floor) noexcept
{
    const __m256d f = _mm256_set1_pd(floor);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // Under the ordered compare a not-a-number key is not below the floor, so its group is
        // computed. Once any key in a group is at or above the floor, all four logs of that group
        // are written, including lanes whose keys are below the floor.
        if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(key + i), f, _CMP_LT_OQ)) == 15) continue;
        many<false, LogOp>(x + i, y + i, 4, 1.0);
    }
    // The last few values go one at a time, and only where the key is not below the floor.
    // Elsewhere y keeps what it held.
    for (; i < n; ++i)
        if (!(key[i] < floor)) y[i] = std::log(x[i]);
}

// The four-at-a-time code against the library on values that reach every table entry, both ends of the common
// range and a spread of others: true only if every result is the same bit for bit.
bool sameBits(double a, double b) noexcept
{
    // Compares bit patterns rather than values, so +0 and -0 differ and a not-a-number matches
    // only another with identical bits.
    std::uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    return ua == ub;
}

bool agreesWithLibrary() noexcept
{
    // A fixed seed gives the same inputs at every load, so the outcome depends only on the
    // processor and the library.
    constexpr int COUNT = 4096;
    double x[COUNT], y[COUNT];
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    const auto uniform = [&seed]
    {
        // A 64-bit linear congruential step. Its top 53 bits scaled by 2^-53 give a double uniform
        // in [0, 1).
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    };
    // exp: every k/128 step over a few octaves, nudged, then values across (-745, 710).
    for (int j = 0; j < COUNT; ++j)
        x[j] = j < 2048 ? (j - 1024) * 0.6931471805599453 / 128.0 + (uniform() - 0.5) * 0.006
                        : (uniform() - 0.5) * 1400.0 * uniform();
    // First half: j - 1024 steps of ln 2 / 128, each moved by under 0.003 either way, so the 2048
    // consecutive k values reach every table index 16 times. Second half: a product of two
    // uniforms, spread up to about ±700 but mostly near zero.
    expVector(x, y, COUNT);
    for (int j = 0; j < COUNT; ++j)
        if (!sameBits(y[j], std::exp(x[j]))) return false;
    // log: every subinterval of the mantissa at many exponents, then values across the positive doubles.
    for (int j = 0; j < COUNT; ++j)
        x[j] = j < 2048 ? std::ldexp(0.5 + (j % 256 + uniform()) / 256.0, j / 256 * 9 - 40)
                        : std::ldexp(0.5 + 0.5 * uniform(), static_cast<int>(uniform() * 2000.0) - 1000);
    // Mantissas 0.5 + (j % 256 + u)/256 cover [0.5, 1.5) in 256 slices at exponents -40, -31, up
    // to 23. The second half scales [0.5, 1) by 2^-1000 up to 2^999. Inputs near 1 are handed to
    // the library inside logFour in any case.
    logVector(x, y, COUNT);
    for (int j = 0; j < COUNT; ++j)
        if (!sameBits(y[j], std::log(x[j]))) return false;
    return true;
}

bool chooseVector() noexcept
{
    // cpu_supports reads processor data that __builtin_cpu_init fills in. This runs during static
    // initialisation, possibly before that data exists, so it is filled in here first.
    __builtin_cpu_init();
    // The && order means the check runs only when both features are present, since the vector
    // functions use those instructions.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && agreesWithLibrary();
}

// Decided once, when the program loads, so the audio thread only reads it.
const bool useVector = chooseVector();
#else
// With no vector build, every dispatcher takes its library loop.
const bool useVector = false;
// Never called where the processor's vector code is not built.
void expVector(const double*, double*, int) noexcept {}
void expVector(const double*, double*, int, double) noexcept {}
void expPairsVector(const double*, double*, int, double) noexcept {}
void logVector(const double*, double*, int) noexcept {}
void logWhereVector(const double*, double*, int, const double*, double) noexcept {}
#endif
} // namespace

#if QB_FX_EXACT_AVX2
// The vector exp for one value, with the same constants, table and fused steps in the same order.
// The two ranges expFour flags are tested first: 1 + x for tiny |x|, the library for the large and
// non-finite.
__attribute__((target("avx2,fma"))) double expOne(double x) noexcept
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int top = static_cast<int>((bits >> 52) & 0x7ff) - 0x3c9;
    if (top < 0) return 1.0 + x;        // |x| under 2^-54
    if (top > 0x3e) return std::exp(x); // from 512 up, infinities, not-a-number
    // kd holds k in its low bits, as in expFour. For x = 1, k = 185, which is index 57 with the
    // exponent raised by 1.
    double kd = std::fma(x, EXP_INV_LN2_N, EXP_SHIFT);
    std::uint64_t ki;
    std::memcpy(&ki, &kd, sizeof ki);
    kd -= EXP_SHIFT;
    double r = std::fma(kd, EXP_NEG_LN2_HI_N, x);
    r = std::fma(kd, EXP_NEG_LN2_LO_N, r);
    // Each row is two doubles, so the row for index i starts at 2i: the tail first, then the head.
    const std::size_t idx = 2 * (ki & 127);
    double tail, scale;
    std::memcpy(&tail, &EXP_TAB[idx], sizeof tail);
    const std::uint64_t sbits = EXP_TAB[idx + 1] + (ki << 45);
    std::memcpy(&scale, &sbits, sizeof scale);
    const double p23 = std::fma(r, EXP_C3, EXP_C2);
    const double tr = r + tail;
    const double r2 = r * r;
    const double p45 = std::fma(r, EXP_C5, EXP_C4);
    const double a = std::fma(p23, r2, tr);
    // r2 * r2 is rounded on its own before the fused step, matching expFour's separate r4;
    // contraction is off, so it stays separate.
    const double tmp = std::fma(r2 * r2, p45, a);
    return std::fma(scale, tmp, scale);
}

// The vector log for one value in the same order of steps. Every input logFour flags goes straight
// to the library.
__attribute__((target("avx2,fma"))) double logOne(double x) noexcept
{
    std::int64_t ix;
    std::memcpy(&ix, &x, sizeof ix);
    const std::int64_t top = static_cast<std::int64_t>(static_cast<std::uint64_t>(ix) >> 48) - 0x10;
    // top treats the top 16 bits as a signed number less 0x10. Negative x, whose top bits start at
    // 0x8000, exceed 0x7fdf; zero and subnormals make top negative.
    if ((ix >= LOG_NEAR_ONE_LO && ix <= LOG_NEAR_ONE_HI) || top < 0 || top > 0x7fdf) return std::log(x);
    const std::int64_t tmp = ix - LOG_OFF;
    const std::size_t i = 2 * ((static_cast<std::uint64_t>(tmp) >> 45) & 127);
    // tmp is signed, so >> 52 is the arithmetic shift and k keeps its sign.
    const double kd = static_cast<double>(tmp >> 52);
    const std::int64_t iz = ix - static_cast<std::int64_t>(static_cast<std::uint64_t>(tmp) & 0xfff0000000000000ULL);
    double invc, logc, z;
    std::memcpy(&invc, &LOG_TAB[i], sizeof invc);
    std::memcpy(&logc, &LOG_TAB[i + 1], sizeof logc);
    std::memcpy(&z, &iz, sizeof z);
    const double w = std::fma(kd, LOG_LN2_HI, logc);
    const double r = std::fma(z, invc, -1.0);
    const double p12 = std::fma(r, LOG_A2, LOG_A1);
    const double hi = r + w;
    const double r2 = r * r;
    // (w - hi) + r is the rounding error of hi = r + w. It is folded with k times the low part of
    // ln 2 into lo.
    const double lo = std::fma(kd, LOG_LN2_LO, (w - hi) + r);
    const double p34 = std::fma(r, LOG_A4, LOG_A3);
    const double q = std::fma(r2, LOG_A0, lo);
    const double p = std::fma(p34, r2, p12);
    // r^3 p is fused onto q and hi is added last, the same order logFour uses.
    return std::fma(r * r2, p, q) + hi;
}
#endif

// Each dispatcher tests useVector, fixed at load, and otherwise runs the library one value at a
// time. The vector path was compared with these same library calls on the check's samples.
void expMany(const double* x, double* y, int n) noexcept
{
    if (useVector) return expVector(x, y, n);
    for (int i = 0; i < n; ++i) y[i] = std::exp(x[i]);
}

void expMany(const double* x, double* y, int n, double divisor) noexcept
{
    // Both paths round x / divisor before taking exp, so the argument is the same whichever path
    // runs.
    if (useVector) return expVector(x, y, n, divisor);
    for (int i = 0; i < n; ++i) y[i] = std::exp(x[i] / divisor);
}

void expPairs(const double* x, double* y, int pairs, double divisor) noexcept
{
    if (useVector) return expPairsVector(x, y, pairs, divisor);
    for (int p = 0; p < pairs; ++p)
    {
        y[2 * p] = std::exp(x[2 * p] / divisor);
        // The right value reuses the left result when the two compare equal, as the vector
        // shortcut does. +0 and -0 count as equal, and not-a-number never does.
        y[2 * p + 1] = x[2 * p + 1] == x[2 * p] ? y[2 * p] : std::exp(x[2 * p + 1] / divisor);
    }
}

void logMany(const double* x, double* y, int n) noexcept
{
    if (useVector) return logVector(x, y, n);
    for (int i = 0; i < n; ++i) y[i] = std::log(x[i]);
}

void logWhereNotBelow(const double* x, double* y, int n, const double* key, double floor) noexcept
{
    // y[i] is left untouched where key[i] is below the floor. A not-a-number key is not below it,
    // so that log is taken.
    if (useVector) return logWhereVector(x, y, n, key, floor);
    for (int i = 0; i < n; ++i)
        if (!(key[i] < floor)) y[i] = std::log(x[i]);
}

// Tells callers whether the vector path was chosen at load. The value does not change afterwards.
bool exactMathVectorised() noexcept
{
    return useVector;
}
} // namespace qb::fx
