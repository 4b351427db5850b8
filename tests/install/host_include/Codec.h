// A host's own header with a generic name: the package must not shadow it.
#pragma once

#define HOST_OWN_CODEC_H 1

struct HostCodec {
    int level = 3;
};
