// The encrypted secret store ("vaultkeep"). The page opens a snapshot file
// with a password; the key comes from Argon2id over the password, salted from
// the salt file the program names (created on first use). Snapshots live in
// memory, values in guarded memory, until `save` writes the encrypted file.
//
// Commands (page wrapper web/src/lib/host/vaultkeep.ts); every one takes
// `snapshotPath`, an absolute path inside the file-system scope; byte values
// travel as arrays of numbers 0..255:
//   initialize          {snapshotPath, password}                     -> null
//   create_client       {snapshotPath, client}                       -> null (an existing client is kept)
//   load_client         {snapshotPath, client}                       -> null, or fails when absent
//   get_store_record    {snapshotPath, client, key}                  -> bytes or null
//   save_store_record   {snapshotPath, client, key, value}           -> null
//   remove_store_record {snapshotPath, client, key}                  -> the removed bytes or null
//   save_secret         {snapshotPath, client, vault, recordPath, secret} -> null
//   execute_procedure   {snapshotPath, client, procedure}            -> the procedure's result
//   save                {snapshotPath}                               -> null
// Procedures work on vault secrets without handing them out:
//   {"type": "GenerateKey", "payload": {"output": {"vault", "record"}}}           -> null (new Ed25519 key)
//   {"type": "PublicKey",   "payload": {"privateKey": {"vault", "record"}}}       -> 32 bytes
//   {"type": "Sign",        "payload": {"privateKey": {...}, "msg": bytes}}       -> 64-byte signature
#pragma once
#include <filesystem>

#include "shell/plugin.hpp"

namespace plugins {

shell::Plugin vaultkeep_plugin(std::filesystem::path salt_path);

}  // namespace plugins
