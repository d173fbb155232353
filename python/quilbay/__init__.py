"""Command-line scanning and redaction of files with the quilbay_core engine: `quilbay scan` and
`quilbay redact` (see `quilbay --help`)."""
