import sys

from quilbay.cli import main

# Worker processes started without fork import this module again; only the real entry point runs.
if __name__ == "__main__":
    sys.exit(main())
