// Cryptographic primitives of the platform (the "next generation" API of
// bcrypt.dll): the algorithm providers the system uses for stored secrets,
// random bytes from the system's generator, and password-based key derivation.
#pragma once

#include "windef.h"

#ifndef _NTDEF_
typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
#endif
typedef PVOID BCRYPT_HANDLE;
typedef PVOID BCRYPT_ALG_HANDLE;

#define BCRYPT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)

#define BCRYPT_SHA1_ALGORITHM TEXT("SHA1")
#define BCRYPT_SHA256_ALGORITHM TEXT("SHA256")
#define BCRYPT_RNG_ALGORITHM TEXT("RNG")

// BCryptOpenAlgorithmProvider: the provider computes keyed hashes (HMAC).
#define BCRYPT_ALG_HANDLE_HMAC_FLAG 0x00000008
// BCryptGenRandom: no provider handle, the system's preferred generator.
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002

XL_EXTERN_C_BEGIN
NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm,
                                            LPCWSTR pszAlgId,
                                            LPCWSTR pszImplementation,
                                            ULONG dwFlags);
NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags);
NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm,
                                PUCHAR pbBuffer,
                                ULONG cbBuffer,
                                ULONG dwFlags);
// PBKDF2 with the HMAC provider hPrf as its pseudo-random function.
NTSTATUS WINAPI BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE hPrf,
                                      PUCHAR pbPassword,
                                      ULONG cbPassword,
                                      PUCHAR pbSalt,
                                      ULONG cbSalt,
                                      ULONGLONG cIterations,
                                      PUCHAR pbDerivedKey,
                                      ULONG cbDerivedKey,
                                      ULONG dwFlags);
XL_EXTERN_C_END
