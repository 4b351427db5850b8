// The one header a host includes: the factory, column values, the reader,
// writer and operator, the BLOB stream and BLOB helper, keys and the cipher,
// Base64, the codec, the text conversion helper and the database access
// interface.
#pragma once

#include <tavrinscript/Cipher.h>
#include <tavrinscript/Codec.h>
#include <tavrinscript/ComponentBase.h>
#include <tavrinscript/DbAccess.h>
#include <tavrinscript/TavrinBlobWriter.h>
#include <tavrinscript/TavrinColumn.h>
#include <tavrinscript/TavrinCommand.h>
#include <tavrinscript/TavrinEncryptionType.h>
#include <tavrinscript/TavrinFactory.h>
#include <tavrinscript/TavrinOperator.h>
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinSequentialStream.h>
#include <tavrinscript/TavrinText.h>
#include <tavrinscript/TavrinWriter.h>
#include <tavrinscript/TextServices.h>
#include <tavrinscript/Unknown.h>
