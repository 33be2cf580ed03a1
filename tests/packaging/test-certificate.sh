#!/usr/bin/env bash
# Makes a throw-away self-signed code-signing certificate for the signing
# tests: DIR/cert.pem and DIR/key.pem (RSA 2048, valid for two days).
# Usage: test-certificate.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Ostrel Agent test signing" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
chmod 600 "$dir/key.pem"
