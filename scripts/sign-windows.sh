#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (osslsigncode, SHA-256),
# with the certificate that the environment names:
#   OSTREL_SIGN_PKCS12           a PKCS#12 file (.pfx, .p12) with the key and
#                                the certificate chain, or
#   OSTREL_SIGN_CERT and         the certificate (with its chain) and the
#   OSTREL_SIGN_KEY              private key, PEM or DER files;
#   OSTREL_SIGN_PASS_FILE        optional: a file whose first line is the
#                                password of the key or the PKCS#12 file;
#   OSTREL_SIGN_TIMESTAMP        optional: the URL of an RFC 3161 time-stamping
#                                server, so that the signature stays valid
#                                after the certificate expires.
#
# Usage: sign-windows.sh FILE...
#        sign-windows.sh --configured   (exit 0 when the environment names a
#                                        certificate, 1 when it names none)
set -euo pipefail

configured() { [ -n "${OSTREL_SIGN_PKCS12:-}" ] || [ -n "${OSTREL_SIGN_CERT:-}${OSTREL_SIGN_KEY:-}" ]; }
if [ "${1:-}" = --configured ]; then
  configured
  exit
fi
configured || { echo "sign-windows: set OSTREL_SIGN_PKCS12, or OSTREL_SIGN_CERT and OSTREL_SIGN_KEY" >&2; exit 2; }

args=(sign -h sha256 -n "Ostrel Agent")
if [ -n "${OSTREL_SIGN_PKCS12:-}" ]; then
  args+=(-pkcs12 "$OSTREL_SIGN_PKCS12")
else
  [ -n "${OSTREL_SIGN_CERT:-}" ] && [ -n "${OSTREL_SIGN_KEY:-}" ] ||
    { echo "sign-windows: OSTREL_SIGN_CERT and OSTREL_SIGN_KEY go together" >&2; exit 2; }
  args+=(-certs "$OSTREL_SIGN_CERT" -key "$OSTREL_SIGN_KEY")
fi
[ -z "${OSTREL_SIGN_PASS_FILE:-}" ] || args+=(-readpass "$OSTREL_SIGN_PASS_FILE")
[ -z "${OSTREL_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$OSTREL_SIGN_TIMESTAMP")

for file in "$@"; do
  signed="$file.signed"
  rm -f "$signed"
  if ! osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null; then
    rm -f "$signed"
    echo "sign-windows: could not sign $file" >&2
    exit 1
  fi
  mv -f "$signed" "$file"
done
