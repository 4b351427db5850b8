// The one header a host includes: the factory, column values, the reader,
// writer and operator, the BLOB stream and BLOB helper, keys and the cipher,
// Base64, the codec, the text conversion helper and the database access
// interface.
#pragma once

#include "Cipher.h"
#include "Codec.h"
#include "ComponentBase.h"
#include "DbAccess.h"
#include "TavrinBlobWriter.h"
#include "TavrinColumn.h"
#include "TavrinCommand.h"
#include "TavrinEncryptionType.h"
#include "TavrinFactory.h"
#include "TavrinOperator.h"
#include "TavrinReader.h"
#include "TavrinSequentialStream.h"
#include "TavrinText.h"
#include "TavrinWriter.h"
#include "TextServices.h"
#include "Unknown.h"
