#!/usr/bin/env bash
echo "demo: not yet available"
