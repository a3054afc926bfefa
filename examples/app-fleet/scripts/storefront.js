function tagStorefront(user, context, callback) {
  context.idToken["https://example.com/app"] = "storefront";
  return callback(null, user, context);
}
