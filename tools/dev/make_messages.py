#!/usr/bin/env python3
"""Prints the message catalogue's C++ definitions as code page 932 byte strings.

Run it when a message is added; paste its output into src/frame/TavrinMessages.cpp.
"""
MESSAGES = [
    ("kDataSourceExists", "既にデータソースクラスが生成されています。"),
    ("kNoSession", "セッションクラスが生成されていません。"),
    ("kWrongOrder", "不正な順番でコマンドが指定されています。"),
    ("kInvalidCommand", "不正なコマンドが指定されています。"),
    ("kExecuteFailedFormat", "%sの実行に失敗しました。"),
    ("kColumnListFailed", "カラム一覧の取得に失敗しました。"),
    ("kSizeExceeded", "読み込み可能なスクリプトファイルのサイズを超えました。"),
    ("kEndOfFile", "ファイルの終端です。"),
    ("kDecryptFailed", "データの復号化に失敗しました。"),
    ("kKeyNotAllowed", "暗号化キーは指定できません。"),
    ("kKeyMissing", "暗号化キーが指定されていません。"),
    ("kNoFileName", "ファイルが指定されていません"),
    ("kAlreadyOpen", "ファイルはすでに開かれています"),
    ("kCannotOpenPrefix", "ファイルが開けません："),
    ("kNotOpen", "ファイルが開かれていません"),
    ("kEncryptFailed", "データの暗号化に失敗しました。"),
]


def literal(text: str) -> str:
    out, after_hex = [], False
    for byte in text.encode("cp932"):
        ch = chr(byte)
        if byte >= 0x80 or ch in '\\"':
            out.append("\\x%02X" % byte)
            after_hex = True
        else:
            if after_hex and ch in "0123456789abcdefABCDEF":
                out.append('" "')
            out.append(ch)
            after_hex = False
    return '"' + "".join(out) + '"'


for name, text in MESSAGES:
    print(f"// {text}\nconst char {name}[] = {literal(text)};")
