#!/bin/sh
# Fetches the source of the pugixml that Debian ships (no MinGW build of it exists)
# into $1/pugixml, through apt with a list and a state of its own under $1: the
# system's apt configuration stays as it is.
set -eu
work="$1"
[ -f "$work/pugixml/src/pugixml.cpp" ] && exit 0
apt="$work/apt"
mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/parts" "$work/download"
cat >"$apt/parts/sources.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
set -- -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/parts" \
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache::Archives="$apt/archives" \
    -o Dir::Cache::pkgcache="" -o Dir::Cache::srcpkgcache="" -o Debug::NoLocking=1 -o APT::Sandbox::User=root
apt-get -qq "$@" update
# The version of the Linux build's libpugixml-dev, so both builds read the same way.
version=$(dpkg-query -W -f='${Version}' libpugixml-dev 2>/dev/null || true)
cd "$work/download"
apt-get -qq "$@" source --download-only "pugixml${version:+=$version}"
rm -rf "$work/pugixml.tmp"
mkdir "$work/pugixml.tmp"
tar -xf pugixml_*.orig.tar.* -C "$work/pugixml.tmp" --strip-components=1
mv "$work/pugixml.tmp" "$work/pugixml"
