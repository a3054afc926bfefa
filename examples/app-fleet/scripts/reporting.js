function tagReporting(user, context, callback) {
  context.accessToken["https://example.com/app"] = "reporting";
  return callback(null, user, context);
}
