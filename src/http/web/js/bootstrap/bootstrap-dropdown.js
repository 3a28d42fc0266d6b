placeholder: filled in by the web console work
