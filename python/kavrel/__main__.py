import sys


def main() -> int:
    # Imported here so that importing the package stays free of the extension.
    from kavrel import _core

    return _core.run_cli(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
