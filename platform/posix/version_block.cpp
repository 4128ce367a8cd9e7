// The program's version block (see platform/version_resource.h). Linked as an object file
// into each program, and kept even though no code refers to it, so that another program
// can read it from the file.
#ifndef KESTAVO_VERSION_TEXT
#error "KESTAVO_VERSION_TEXT must be defined"
#endif
// PrivateBuild follows the version directly in the report, hence its leading blank.
#ifdef KESTAVO_GIT_COMMIT
#define KESTAVO_PRIVATE_BUILD " (" KESTAVO_GIT_COMMIT ")"
#else
#define KESTAVO_PRIVATE_BUILD ""
#endif

extern "C" __attribute__((used)) const char kestavo_version_block[] =
    "KESTAVO-VERSION-RESOURCE\n"
    "FileVersion=" KESTAVO_VERSION_TEXT "\n"
    "ProductVersion=" KESTAVO_VERSION_TEXT "\n"
    "ProductName=Norrik Ambrelix Kestavo\n"
    "PrivateBuild=" KESTAVO_PRIVATE_BUILD "\n"
    "LegalCopyright=Copyright (C) 2026 Ambrelix. All rights reserved.\n"
    "END-VERSION-RESOURCE\n";
