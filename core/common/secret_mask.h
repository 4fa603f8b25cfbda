#pragma once
// What a secret shows as wherever it is logged or echoed: always eight
// characters, so that a mask tells nothing of the secret's length.

inline constexpr char kSecretMask[] = "XXXXXXXX";
inline constexpr char kSecretMaskStars[] = "********";
